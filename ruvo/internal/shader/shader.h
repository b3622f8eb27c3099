// The shading language's front end: compiles the source of one custom
// effect, together with the built-in prelude, into the shader IR of a
// fragment program, or into a list of errors with source positions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/shader/syntax/syntax.h"
#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::shader {

// One problem: where, and a lower-case message without a final full stop.
struct CompileError {
  syntax::Position position;
  std::string message;
};

// The error value of a failed compilation (the payload of the returned
// base::Error): every error in the order found.
struct ParseError {
  std::vector<CompileError> errs;
  // Each error on its own line: "position: message".
  std::string Error() const;
  std::vector<syntax::Position> Positions() const;
};

// The built-in prelude appended to every shader.
const std::string& Prelude();

// Compiles a fragment shader: the source followed by the prelude, with the
// vertex entry "__vertex", the fragment entry "Fragment" and 4 textures.
base::Result<shaderir::Program> CompileFragment(std::string_view src);

// Compiles complete source text (the prelude already appended).
base::Result<shaderir::Program> Compile(std::string_view src, std::string_view vertexEntry,
                                        std::string_view fragmentEntry, int textureCount);

}  // namespace ruvo::shader
