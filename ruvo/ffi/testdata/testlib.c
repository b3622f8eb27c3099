// Exports a few C functions for the loading and binding tests.
int ffitest_add(int a, int b) { return a + b; }
int open_db(void) { return 7; }
double ffitest_half(double x) { return x / 2; }
