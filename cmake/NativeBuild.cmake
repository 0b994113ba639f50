# Native (Linux) half: portable library, native tests, host tools.
option(SANITIZE "Build native code with AddressSanitizer and UBSan" ON)
option(WITH_WIN32 "Also cross-build the Windows programs" ON)

if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test programs build at -O0: with the sanitizers, -O2 -g made a single test
# file take minutes to compile (GoogleTest's macros), thirty times -O0's
# time, and the tests check behaviour, not speed. Libraries and tools keep
# the build type's optimisation.
function(quick_test_build target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_library(portable STATIC ${PORTABLE_SRC})
target_include_directories(portable PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(portable PUBLIC ZLIB::ZLIB)

# The Windows programs: built here by the cross build, or (for a build that
# only packages the tools, WITH_WIN32=OFF) taken from another tree's.
set(WIN_BIN_DIR ${CMAKE_BINARY_DIR}/win32 CACHE PATH "folder of stub.exe and the Windows tools")
include(GNUInstallDirs)
# The tests' private Wine prefix and display (tests/harness/wine_env.sh),
# known here so that tool tests in subfolders can run Windows programs.
set(WINE_STATE_DIR ${CMAKE_BINARY_DIR}/wine)
