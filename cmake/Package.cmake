# nadro_package([DEPS pkg/path ...] [LIBS target ...] [TEST_LIBS target ...] [TEST_DEPS pkg/path ...]
#               [PEER_LOCK name] [JIT_UNWIND])
#
# Turns the calling folder into one package:
#  - a static library from the folder's own .cpp/.c/.S files (not its
#    subfolders), named after the folder path with '/' as '_'
#    (base/json -> base_json); an interface library when there are none;
#  - one GoogleTest executable from its *_test.cpp files, and a second one
#    from its *_peer_test.cpp files (tests that need an outside program),
#    whose tests carry the CTest label "peer".
# Every CTest name begins with the package path and a colon: base/json:Decode.X
# DEPS are other packages by path; LIBS are CMake targets or library names.
# PEER_LOCK names a machine-wide thing the peer tests use (a fixed port, the
# real sound device): CTest runs no two tests that hold the same lock at once.
# JIT_UNWIND says the tests run code that registers unwind tables at run time
# (Mesa's llvmpipe compiles shaders with LLVM, which hands libgcc the frames
# of each one). scripts/sanitize unwinds every allocation with the full
# unwinder; libgcc allocates while it holds the lock on those tables, the
# allocation's unwind asks libgcc for the same lock, and the test deadlocks.
# Under AddressSanitizer these tests unwind allocations with frame pointers.

# Test code is compiled for build speed: lightly optimised, which halves its
# cost. The libraries under test keep the build type's flags.
set(NADRO_TEST_OPTIONS "-Og" CACHE STRING "compile options added to test executables")
# Test programs are linked without debug sections: copying and compressing
# the line tables of every library into each of some 300 test programs was
# most of a warm build's link time and of the build folder's size. Their
# objects keep the line tables (shared with the libraries' in the compiler
# cache); the program, benchmarks and helper programs keep them too. Under a
# sanitizer the tests keep them, for the files and lines of its reports. Set
# it empty to debug a test program with lines.
if(NADRO_SANITIZE)
  set(_test_link "")
else()
  set(_test_link "-Wl,--strip-debug")
endif()
set(NADRO_TEST_LINK_OPTIONS "${_test_link}" CACHE STRING "link options added to test executables")

# Libraries share one precompiled header of fmt and the standard headers
# most of them include. Every package links fmt, so each sees fmt's
# definitions as the header was built with them.
set(NADRO_PCH_HEADERS
  <fmt/format.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <utility> <variant> <vector>)
add_library(nadro_lib_pch STATIC "${CMAKE_CURRENT_LIST_DIR}/lib_pch.cpp")
target_link_libraries(nadro_lib_pch PRIVATE fmt::fmt)
target_precompile_headers(nadro_lib_pch PRIVATE ${NADRO_PCH_HEADERS})

# One precompiled header of GoogleTest, fmt and the common standard headers,
# built once and reused by every test executable. It is an executable so its
# code-generation flags (-fPIE) match those of the tests.
add_executable(nadro_test_pch "${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp")
target_link_libraries(nadro_test_pch PRIVATE fmt::fmt GTest::gmock GTest::gtest GTest::gmock_main)
target_compile_options(nadro_test_pch PRIVATE ${NADRO_TEST_OPTIONS})
target_link_options(nadro_test_pch PRIVATE ${NADRO_TEST_LINK_OPTIONS})
target_precompile_headers(nadro_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <thread> ${NADRO_PCH_HEADERS})

# Every test program writes its stack when it aborts (test_abort.cpp).
add_library(nadro_test_abort OBJECT "${CMAKE_CURRENT_LIST_DIR}/test_abort.cpp")

# NADRO_SOURCE_DIR, NADRO_PACKAGE_DIR and NADRO_BUILD_DIR (testing/paths.h)
# read the checkout's and the build folder's absolute paths from one small
# file generated per build folder; the files that use them get only the
# package's path relative to the checkout, so they compile alike in every
# checkout and the compiler cache serves them in any clone.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/nadro_paths.c" CONTENT
"const char nadro_source_dir[] = \"@CMAKE_SOURCE_DIR@\";
const char nadro_build_dir[] = \"@CMAKE_BINARY_DIR@\";
" @ONLY)
add_library(nadro_paths STATIC "${CMAKE_BINARY_DIR}/nadro_paths.c")
# Its object differs in every build folder: the compiler cache would only
# miss it and keep a copy per folder.
set_target_properties(nadro_paths PROPERTIES C_COMPILER_LAUNCHER "")

# nadro_path_definition(<name> <value> TARGET <target> [PUBLIC] [SOURCES <file> ...])
#
# Hands a path that differs per checkout or build folder (a program or
# library the build makes, a folder of the tree) to C++ code as the macro
# <name>: a `const char*` expression that reads the string from a small file
# generated per build folder (nadro_target_paths/<name>.c), instead of a
# string literal in every object that includes the definition. Those objects
# then compile alike in every clone and the compiler cache serves them there.
# The value may hold generator expressions ($<TARGET_FILE:...>). The
# definition goes on the target (and its users with PUBLIC) or only on the
# given sources of the calling folder. Code that needs a literal (pasted
# beside another literal, an array initialiser) keeps a plain definition.
set_property(GLOBAL PROPERTY NADRO_TARGET_PATHS "")
function(nadro_path_definition name value)
  cmake_parse_arguments(P "PUBLIC" "TARGET" "SOURCES" ${ARGN})
  get_property(_names GLOBAL PROPERTY NADRO_TARGET_PATHS)
  if(name IN_LIST _names)
    get_property(_old GLOBAL PROPERTY NADRO_TARGET_PATH_${name})
    if(NOT _old STREQUAL value)
      message(FATAL_ERROR "nadro_path_definition: ${name} is already \"${_old}\", not \"${value}\"")
    endif()
  else()
    set_property(GLOBAL APPEND PROPERTY NADRO_TARGET_PATHS ${name})
    set_property(GLOBAL PROPERTY NADRO_TARGET_PATH_${name} "${value}")
  endif()
  # A block-scope declaration under the symbol's own name, so the macro
  # needs no header and works in any namespace. The escaped semicolons keep
  # the definition one element of CMake's lists.
  set(_sym nadro_path_${name})
  set(_def "${name}=([]{extern const char ${_sym}[] __asm__(\"${_sym}\")\; return +${_sym}\;}())")
  if(P_SOURCES)
    set_property(SOURCE ${P_SOURCES} APPEND PROPERTY COMPILE_DEFINITIONS "${_def}")
    target_link_libraries(${P_TARGET} PRIVATE nadro_target_paths)
  elseif(P_PUBLIC)
    set_property(TARGET ${P_TARGET} APPEND PROPERTY COMPILE_DEFINITIONS "${_def}")
    set_property(TARGET ${P_TARGET} APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS "${_def}")
    target_link_libraries(${P_TARGET} PUBLIC nadro_target_paths)
  else()
    set_property(TARGET ${P_TARGET} APPEND PROPERTY COMPILE_DEFINITIONS "${_def}")
    target_link_libraries(${P_TARGET} PRIVATE nadro_target_paths)
  endif()
endfunction()

# Writes the strings of every nadro_path_definition, one file each so a
# program links only those it names; called once, after every package.
function(nadro_path_definitions_write)
  get_property(_names GLOBAL PROPERTY NADRO_TARGET_PATHS)
  set(_files "")
  foreach(n ${_names})
    get_property(_v GLOBAL PROPERTY NADRO_TARGET_PATH_${n})
    string(REPLACE "\\" "\\\\" _v "${_v}")
    string(REPLACE "\"" "\\\"" _v "${_v}")
    set(_f "${CMAKE_BINARY_DIR}/nadro_target_paths/${n}.c")
    file(GENERATE OUTPUT "${_f}" CONTENT "const char nadro_path_${n}[] = \"${_v}\";\n")
    list(APPEND _files "${_f}")
  endforeach()
  if(_files)
    add_library(nadro_target_paths STATIC ${_files})
    set_target_properties(nadro_target_paths PROPERTIES C_COMPILER_LAUNCHER "")
  endif()
endfunction()

function(nadro_path_defines target package_dir)
  file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${package_dir}")
  set(_any FALSE)
  foreach(f ${ARGN})
    file(STRINGS "${f}" _uses REGEX "NADRO_(SOURCE|PACKAGE|BUILD)_DIR" LIMIT_COUNT 1)
    if(_uses)
      set_property(SOURCE "${f}" APPEND PROPERTY COMPILE_DEFINITIONS NADRO_PACKAGE_PATH="${_rel}")
      set(_any TRUE)
    endif()
  endforeach()
  if(_any)
    target_link_libraries(${target} PRIVATE nadro_paths)
  endif()
endfunction()

function(nadro_target_name out path)
  string(REPLACE "/" "_" _t "${path}")
  set(${out} "${_t}" PARENT_SCOPE)
endfunction()

function(nadro_dep_targets out)
  set(_r "")
  foreach(d ${ARGN})
    if(d MATCHES "/" OR EXISTS "${CMAKE_SOURCE_DIR}/${d}/CMakeLists.txt")
      nadro_target_name(_t "${d}")
      list(APPEND _r "${_t}")
    else()
      list(APPEND _r "${d}")
    endif()
  endforeach()
  set(${out} "${_r}" PARENT_SCOPE)
endfunction()

function(nadro_package)
  cmake_parse_arguments(P "JIT_UNWIND" "PEER_LOCK" "DEPS;LIBS;TEST_LIBS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH _pkg "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  nadro_target_name(_tgt "${_pkg}")
  nadro_dep_targets(_deps ${P_DEPS})
  nadro_dep_targets(_tdeps ${P_TEST_DEPS})

  file(GLOB _all CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.S")
  set(_src "")
  set(_tests "")
  set(_peer "")
  foreach(f ${_all})
    if(f MATCHES "_peer_test\\.cpp$")
      list(APPEND _peer "${f}")
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND _tests "${f}")
    elseif(f MATCHES "_fuzz\\.cpp$")
      # fuzz targets are built by their own scripts
    else()
      list(APPEND _src "${f}")
    endif()
  endforeach()

  if(_src)
    add_library(${_tgt} STATIC ${_src})
    target_precompile_headers(${_tgt} REUSE_FROM nadro_lib_pch)
    target_include_directories(${_tgt} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${_tgt} PUBLIC ${_deps} ${P_LIBS} fmt::fmt Threads::Threads)
  else()
    add_library(${_tgt} INTERFACE)
    target_include_directories(${_tgt} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${_tgt} INTERFACE ${_deps} ${P_LIBS} fmt::fmt Threads::Threads)
  endif()

  # GTK keeps its dialogs' settings (a file chooser's size, its location
  # field) in memory in tests: in the user's settings they would reach the
  # tests running beside and after, and the user's own desktop.
  set(_common ENVIRONMENT "GSETTINGS_BACKEND=memory")
  if(P_JIT_UNWIND AND NADRO_SANITIZE MATCHES "address")
    # The last of repeated options wins.
    list(APPEND _common ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=1")
  endif()
  foreach(kind test peer)
    if(kind STREQUAL "test")
      set(_files ${_tests})
      set(_exe ${_tgt}_test)
      set(_props ${_common})
    else()
      set(_files ${_peer})
      set(_exe ${_tgt}_peer_test)
      set(_props LABELS peer ${_common})
      if(P_PEER_LOCK)
        list(APPEND _props RESOURCE_LOCK ${P_PEER_LOCK})
      endif()
    endif()
    if(_props)
      list(PREPEND _props PROPERTIES)
    endif()
    if(_files)
      add_executable(${_exe} ${_files})
      target_link_libraries(${_exe} PRIVATE ${_tgt} ${_tdeps} ${P_TEST_LIBS} nadro_test_abort
                            GTest::gmock GTest::gtest GTest::gmock_main)
      target_compile_options(${_exe} PRIVATE ${NADRO_TEST_OPTIONS})
      target_link_options(${_exe} PRIVATE ${NADRO_TEST_LINK_OPTIONS})
      target_precompile_headers(${_exe} REUSE_FROM nadro_test_pch)
      nadro_path_defines(${_exe} "${CMAKE_CURRENT_SOURCE_DIR}" ${_files})
      gtest_discover_tests(${_exe}
        TEST_PREFIX "${_pkg}:"
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        ${_props})
    endif()
  endforeach()
endfunction()

# nadro_bench(NAME name SOURCES f.cpp ... [DEPS pkg/path ...] [LIBS ...])
# A Google Benchmark executable bench_<name>; built, never run by the tests.
function(nadro_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS;LIBS" ${ARGN})
  nadro_dep_targets(_deps ${B_DEPS})
  add_executable(bench_${B_NAME} ${B_SOURCES})
  target_link_libraries(bench_${B_NAME} PRIVATE ${_deps} ${B_LIBS}
                        benchmark::benchmark benchmark::benchmark_main)
  set(_files "")
  foreach(f ${B_SOURCES})
    get_filename_component(_abs "${f}" ABSOLUTE)
    list(APPEND _files "${_abs}")
  endforeach()
  nadro_path_defines(bench_${B_NAME} "${CMAKE_CURRENT_SOURCE_DIR}" ${_files})
endfunction()
