// nadro-desk: the desktop application. Everything it does is in internal/desk.
#include "internal/desk/program.h"

int main(int argc, char** argv) { return nadro::desk::Main(argc, argv); }
