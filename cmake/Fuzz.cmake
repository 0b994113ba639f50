# Fuzz targets of the parsers of untrusted input (tests/fuzz/<name>_fuzz.cpp,
# each defining LLVMFuzzerTestOneInput).
#  - Always: <name>_replay, the target with a small main that reads inputs,
#    built with the normal compiler and sanitizers; ctest replays the
#    checked-in corpus tests/fuzz/corpus/<name> with it.
#  - FUZZ=ON (clang only, a build tree of its own): <name>_fuzz, the target
#    linked with libFuzzer. bench/fuzz.sh configures and runs these.
option(FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
file(GLOB FUZZ_TARGET_SRC CONFIGURE_DEPENDS ${FUZZ_DIR}/*_fuzz.cpp)

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage feedback from the code under test, not only from the targets.
  target_compile_options(portable PRIVATE -fsanitize=fuzzer-no-link)
endif()

if(FUZZ_TARGET_SRC)
  add_library(fuzz_replay_main STATIC ${FUZZ_DIR}/replay_main.cpp)
endif()
foreach(f ${FUZZ_TARGET_SRC})
  get_filename_component(_n ${f} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _n ${_n})
  add_executable(${_n}_replay ${f})
  quick_test_build(${_n}_replay)
  target_link_libraries(${_n}_replay PRIVATE portable fuzz_replay_main)
  add_test(NAME fuzz_replay_${_n} COMMAND ${_n}_replay ${FUZZ_DIR}/corpus/${_n})
  # A sanitizer report fails the replay (UBSan alone would go on).
  set_tests_properties(fuzz_replay_${_n} PROPERTIES LABELS native TIMEOUT 60
    ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  if(FUZZ)
    add_executable(${_n}_fuzz ${f})
    target_compile_options(${_n}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${_n}_fuzz PRIVATE portable -fsanitize=fuzzer)
  endif()
endforeach()
