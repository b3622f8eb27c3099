// The peer tests' autorelease pool per test (pool_listener_test.h).
#include "ruvo/internal/darwin/pool_listener_test.h"
