#include "hook/mux/tern/tern.h"
