// The Metal Shading Language back end: the library text of a shader's
// fragment entry and the byte layout of its uniform buffer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::shaderir::msl {

// The library text with one fragment function called name, ending in one
// newline; empty when the program has no fragment entry.
std::string Fragment(const Program& p, const std::string& name);

// The byte offset of every uniform slot and the buffer size.
std::pair<std::vector<int>, int> UniformLayout(const Program& p);
// The byte offset of every uniform word, in word order, and the buffer size.
std::pair<std::vector<int>, int> UniformLanes(const Program& p);

}  // namespace ruvo::shaderir::msl
