// Where this checkout and its build folder are, for tests and benchmarks
// that read data files of the tree or write beside the build. The values
// come from one file generated per build folder (nadro_paths.c), so the
// files that use them compile alike in every checkout and the compiler
// cache serves them in any clone.
#pragma once

#include <string>

extern "C" const char nadro_source_dir[];
extern "C" const char nadro_build_dir[];

#define NADRO_SOURCE_DIR (std::string(nadro_source_dir))
#define NADRO_BUILD_DIR (std::string(nadro_build_dir))
// NADRO_PACKAGE_PATH, the package's folder relative to the checkout, is
// defined by the build for the files that name NADRO_PACKAGE_DIR.
#define NADRO_PACKAGE_DIR (std::string(nadro_source_dir) + "/" NADRO_PACKAGE_PATH)
