// Test helpers: the real library, loaded once for the test process.
#pragma once

#include <string>

namespace ruvo::plugins::terminal::vt::testing {

// The path of the library built with this tree.
const std::string& RealLibrary();
// Loads the real library into the process-wide binding (fails the test when
// it cannot).
void LoadReal();

}  // namespace ruvo::plugins::terminal::vt::testing
