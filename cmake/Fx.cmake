# Build functions shared by every directory of the project.

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
function(fx_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# fx_helper(NAME SOURCES src... [DEPS target...])
# A shared helper: a static, position-independent library compiled into each
# deliverable that uses it. Headers are included from the project root
# ("shared/area_sampler/area_sampler.h").
function(fx_helper name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# fx_operator(NAME SOURCES src... [HELPERS target...])
# A deliverable: a module library NAME.so in ${FX_PLUGIN_DIR}, linked only
# against the host library (helpers are compiled in as static code).
function(fx_operator name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HELPERS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${FX_PLUGIN_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE HostCore FxFrame ${ARG_HELPERS})
  set_property(GLOBAL APPEND PROPERTY FX_OPERATORS ${name})
endfunction()

# fx_test(NAME SOURCES src... [LIBS target...] [PLUGINS target...] [THREADED])
# A GoogleTest executable registered with CTest, whose main (FxTestMain)
# fills new images with the poison byte. PLUGINS are built first and
# their directory is passed as FX_TEST_PLUGIN_DIR. THREADED tests also run
# under ThreadSanitizer in CI (label "threaded").
function(fx_test name)
  if(NOT FX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "THREADED" "" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} FxTestMain GTest::gtest GTest::gmock ${CMAKE_DL_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE FX_TEST_PLUGIN_DIR="${FX_PLUGIN_DIR}" FX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ARG_PLUGINS)
    add_dependencies(${name} ${ARG_PLUGINS})
  endif()
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

# fx_baseline_cpu_test(TESTS FILTER)
# The cases of test program TESTS that match the GoogleTest FILTER, again
# with FX_BASELINE_CPU set: the loops with AVX2 forms take their baseline
# (SSE2) forms. Labelled threaded, so that ThreadSanitizer runs them too.
function(fx_baseline_cpu_test tests filter)
  if(TARGET ${tests})
    add_test(NAME ${tests}_baseline_cpu COMMAND ${tests} --gtest_filter=${filter})
    set_tests_properties(${tests}_baseline_cpu PROPERTIES ENVIRONMENT FX_BASELINE_CPU=1 LABELS threaded)
  endif()
endfunction()

# fx_benchmark(NAME SOURCES src... [LIBS target...] [PLUGINS target...])
# A Google Benchmark executable; built, never run by the tests.
function(fx_benchmark name)
  if(NOT FX_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PLUGINS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE FX_TEST_PLUGIN_DIR="${FX_PLUGIN_DIR}")
  if(ARG_PLUGINS)
    add_dependencies(${name} ${ARG_PLUGINS})
  endif()
endfunction()

find_package(Threads REQUIRED)

# fx_link_opencv(target)
# Links a benchmark against Debian's OpenCV core and imgproc (which ship no
# CMake config) when they are installed, defining FX_HAVE_OPENCV; sets
# FX_OPENCV_FOUND in the caller's scope either way.
function(fx_link_opencv target)
  find_path(FX_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
  find_library(FX_OPENCV_CORE opencv_core)
  find_library(FX_OPENCV_IMGPROC opencv_imgproc)
  if(FX_OPENCV_INCLUDE AND FX_OPENCV_CORE AND FX_OPENCV_IMGPROC)
    target_include_directories(${target} SYSTEM PRIVATE ${FX_OPENCV_INCLUDE})
    target_link_libraries(${target} PRIVATE ${FX_OPENCV_IMGPROC} ${FX_OPENCV_CORE})
    target_compile_definitions(${target} PRIVATE FX_HAVE_OPENCV)
    set(FX_OPENCV_FOUND TRUE PARENT_SCOPE)
  else()
    set(FX_OPENCV_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()

# fx_link_magick(target peer_source...)
# Where ImageMagick's MagickCore (libmagickcore-6.q16-dev) is installed, adds
# a benchmark's peer sources, links MagickCore and defines FX_PEER_MAGICK;
# sets FX_MAGICK_FOUND in the caller's scope either way.
function(fx_link_magick target)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(FX_MAGICK QUIET IMPORTED_TARGET MagickCore)
  endif()
  if(FX_MAGICK_FOUND)
    target_sources(${target} PRIVATE ${ARGN})
    target_link_libraries(${target} PRIVATE PkgConfig::FX_MAGICK)
    target_compile_definitions(${target} PRIVATE FX_PEER_MAGICK)
    set(FX_MAGICK_FOUND TRUE PARENT_SCOPE)
  else()
    set(FX_MAGICK_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()
