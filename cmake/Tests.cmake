# Native build only: the cross build as an external project, then every test.
include(ExternalProject)
include(GoogleTest)

if(WITH_WIN32)
  set(_win_deps)
  set(_pefix_arg)
  if(TARGET pefix)
    list(APPEND _win_deps pefix)
    set(_pefix_arg -DPEFIX=$<TARGET_FILE:pefix>)
  endif()
  ExternalProject_Add(win32
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${WIN_BIN_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel ${_pefix_arg}
    BUILD_ALWAYS 1
    INSTALL_COMMAND ""
    DEPENDS ${_win_deps})
  # GoogleTest needs std::mutex, which only the posix thread model of mingw
  # has; the stub keeps the smaller win32 model, so the Windows test program
  # is built in a tree of its own.
  ExternalProject_Add(win32test
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/win32test
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686-posix.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel -DWIN_TEST_TREE=ON
    BUILD_ALWAYS 1
    INSTALL_COMMAND "")
endif()

# Native unit tests of the portable code.
if(NATIVE_TEST_SRC)
  add_executable(unit_tests ${NATIVE_TEST_SRC})
  quick_test_build(unit_tests)
  target_link_libraries(unit_tests PRIVATE portable GTest::gtest_main Threads::Threads)
  # Tests build their fixtures with the package writer of tools/pack.
  if(TARGET packwriter)
    target_link_libraries(unit_tests PRIVATE packwriter)
  endif()
  target_compile_definitions(unit_tests PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" NATIVE_BIN_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
endif()

# Benchmarks of the portable code (run by hand, not by ctest).
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/text_bench.cpp)
  add_executable(text_bench ${CMAKE_SOURCE_DIR}/bench/text_bench.cpp)
  target_link_libraries(text_bench PRIVATE portable)
endif()

# Wine: one private 32-bit prefix and one Xvfb display per test run, made by
# a set-up fixture and torn down by a clean-up fixture (WINE_STATE_DIR comes
# from NativeBuild.cmake).
set(WINE_ENV_SH ${CMAKE_SOURCE_DIR}/tests/harness/wine_env.sh)
add_test(NAME wine_start COMMAND ${WINE_ENV_SH} start ${WINE_STATE_DIR})
add_test(NAME wine_stop COMMAND ${WINE_ENV_SH} stop ${WINE_STATE_DIR})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

if(WITH_WIN32)
  # Each Windows GoogleTest program (one per *_wintest.cpp) runs whole under Wine.
  # Under load (ctest -j2 beside other programs) the longest took about 50 s
  # (win_kmsgbox_tests about 40 s: some 20 boxes); a box test that hangs ends
  # at its own 20 s watchdog, so 120 s leaves room without waiting long.
  set(WIN_TEST_LIMIT 120)
  foreach(f ${WIN_TEST_SRC})
    get_filename_component(_n ${f} NAME_WE)
    string(REGEX REPLACE "_wintest$" "" _n ${_n})
    add_test(NAME win_${_n}_tests
      COMMAND ${WINE_ENV_SH} run ${WINE_STATE_DIR} ${WIN_TEST_LIMIT}
              ${CMAKE_BINARY_DIR}/win32test/win_${_n}_tests.exe)
    # The source folder: tests read expectations from sources (stub.rc).
    math(EXPR _limit "${WIN_TEST_LIMIT} + 30")
    set_tests_properties(win_${_n}_tests PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${_limit} LABELS wine
      ENVIRONMENT "SETUPSTUB_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()

# End-to-end scenarios: native GoogleTest cases that run the real Windows
# programs under Wine through the harness.
file(GLOB E2E_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp)
file(GLOB HARNESS_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/harness/*.cpp)
if(E2E_SRC)
  add_executable(e2e_tests ${E2E_SRC} ${HARNESS_SRC})
  quick_test_build(e2e_tests)
  target_include_directories(e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(e2e_tests PRIVATE portable GTest::gtest_main Threads::Threads)
  if(TARGET packwriter)
    target_link_libraries(e2e_tests PRIVATE packwriter)
  endif()
  # SHA-256 of release files, as pack computes it.
  if(TARGET packcrypto)
    target_link_libraries(e2e_tests PRIVATE packcrypto)
  endif()
  # The author's example runs pack (examples/autoupdate/make.sh).
  if(TARGET pack)
    add_dependencies(e2e_tests pack)
  endif()
  target_compile_definitions(e2e_tests PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" NATIVE_BIN_DIR="${CMAKE_BINARY_DIR}"
    WIN_BIN_DIR="${WIN_BIN_DIR}" WINE_STATE_DIR="${WINE_STATE_DIR}")
  if(WITH_WIN32)
    add_dependencies(e2e_tests win32)
  endif()
  # The web setup runs show boxes with the same texts ("Bad Secret Token!"),
  # and the UI driver finds boxes by text on the one desktop: one at a time.
  # Damaged setups lose their own texts with their trailer and all show the
  # same built-in damaged-package box: those runs take turns too.
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60
    TEST_FILTER "-WebSetupE2E*:DamagedPackageE2E*:SetupRunE2E.DamagedPackages*:DebugViewE2E*:SetupRunE2E.DiskSets*:AgentCycleE2E.WrongToken*:AgentCycleE2E.TestMode*:*InformE2E*"
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS wine)
  # The agent's token box has the web setup's text, which the web setup
  # runs look for without a caption.
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "WebSetupE2E*:AgentCycleE2E.WrongToken*"
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS wine RESOURCE_LOCK web_setup_boxes)
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60
    TEST_FILTER "DamagedPackageE2E*:SetupRunE2E.DamagedPackages*"
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS wine RESOURCE_LOCK damaged_package_box)
  # The tests' browser for web addresses (tests/harness/url_handler.h) is
  # registered for the whole prefix: suites that register it or expect an
  # address to reach it (names containing "InformE2E") take turns.
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "*InformE2E*"
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS wine RESOURCE_LOCK url_handler)
  # The debug viewer receives the debug lines of every program on the desktop:
  # a setup or agent started by a test beside it would mix its lines in.
  # The disk-set run sets the user's ForcePrompt value for one of its cases,
  # which makes every disk or CD set started beside it ask for its disks.
  # The agent's test mode is a user registry value that every agent reads:
  # an agent started beside it would fetch from the test folder.
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "DebugViewE2E*:SetupRunE2E.DiskSets*:AgentCycleE2E.TestMode*"
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 LABELS wine RUN_SERIAL TRUE)
endif()

# The README's pictures, made again into a scratch folder and checked
# (tests/screenshots_test.sh). Each picture is taken on a Wine virtual desktop
# of its own, apart from the windows of the tests running beside it; the
# agent's self-deletion takes the tests' lock (selfdelete.lock).
if(WITH_WIN32 AND TARGET pack)
  add_test(NAME screenshots COMMAND ${CMAKE_SOURCE_DIR}/tests/screenshots_test.sh)
  set_tests_properties(screenshots PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 240
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The author's example of an auto-updating product: examples/autoupdate/make.sh
# run into a temporary folder with the built stub and pack, its outputs read
# back as the agent reads them. Needs the Windows programs, not Wine.
file(GLOB EXAMPLE_TEST_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/examples/*_test.cpp)
if(EXAMPLE_TEST_SRC AND WITH_WIN32 AND TARGET packwriter)
  add_executable(example_tests ${EXAMPLE_TEST_SRC})
  quick_test_build(example_tests)
  target_link_libraries(example_tests PRIVATE portable packwriter GTest::gtest_main)
  target_compile_definitions(example_tests PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" NATIVE_BIN_DIR="${CMAKE_BINARY_DIR}" PACK_BIN="$<TARGET_FILE:pack>")
  add_dependencies(example_tests win32 pack)
  gtest_discover_tests(example_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS native)
endif()

# Fuzz targets: corpus replays in every test run, libFuzzer builds on request.
include(cmake/Fuzz.cmake)
