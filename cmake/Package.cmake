# nadro_package([DEPS pkg/path ...] [LIBS target ...] [TEST_LIBS target ...] [TEST_DEPS pkg/path ...]
#               [PEER_LOCK name])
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

# Test code is compiled for build speed: lightly optimised, which halves its
# cost. The libraries under test keep the build type's flags.
set(NADRO_TEST_OPTIONS "-Og" CACHE STRING "compile options added to test executables")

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
target_precompile_headers(nadro_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <thread> ${NADRO_PCH_HEADERS})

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
  cmake_parse_arguments(P "" "PEER_LOCK" "DEPS;LIBS;TEST_LIBS;TEST_DEPS" ${ARGN})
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

  foreach(kind test peer)
    if(kind STREQUAL "test")
      set(_files ${_tests})
      set(_exe ${_tgt}_test)
      set(_props "")
    else()
      set(_files ${_peer})
      set(_exe ${_tgt}_peer_test)
      set(_props PROPERTIES LABELS peer)
      if(P_PEER_LOCK)
        list(APPEND _props RESOURCE_LOCK ${P_PEER_LOCK})
      endif()
    endif()
    if(_files)
      add_executable(${_exe} ${_files})
      target_link_libraries(${_exe} PRIVATE ${_tgt} ${_tdeps} ${P_TEST_LIBS}
                            GTest::gmock GTest::gtest GTest::gmock_main)
      target_compile_options(${_exe} PRIVATE ${NADRO_TEST_OPTIONS})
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
