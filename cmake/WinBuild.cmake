# Cross (mingw-w64 i686) half: stub.exe, Windows tools, Windows tests.
# The stub travels inside every setup: size first, static runtime, no
# exception machinery in the code we own.
set(CMAKE_CXX_FLAGS_MINSIZEREL "-Os -DNDEBUG")
# Every Windows program lands in one folder, where the tests look for it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_compile_options(-ffunction-sections -fdata-sections)
if(NOT WIN_TEST_TREE)
  # Nothing in our code throws, so unwind tables are dead weight (a sixth
  # of the stub). The test tree keeps them for GoogleTest.
  add_compile_options(-fno-asynchronous-unwind-tables -fno-unwind-tables)
  # One thread: function-local statics need no locks (and no exception
  # runtime behind the locks).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)
endif()
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--gc-sections -s)

find_library(ZLIB_STATIC NAMES libz.a REQUIRED)

set(WIN_SYSTEM_LIBS comctl32 gdi32 user32 kernel32 advapi32 shell32 version ole32 wininet)

add_library(stubcore STATIC ${PORTABLE_SRC} ${WIN_SRC})
target_include_directories(stubcore PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(stubcore PRIVATE -fno-exceptions -fno-rtti)
if(NOT WIN_TEST_TREE)
  # The stub is linked with link-time optimisation for size (a tenth of it);
  # fat objects keep ordinary code beside the IR, so the tools that link
  # stubcore need no LTO of their own.
  target_compile_options(stubcore PRIVATE -flto -ffat-lto-objects)
  # Everything else links the ordinary code: the linker plugin would read
  # the IR and trip over inline functions defined in both kinds of object.
  add_link_options($<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,stub>>:-fno-use-linker-plugin>)
endif()
target_compile_definitions(stubcore PUBLIC WINVER=0x0501 _WIN32_WINNT=0x0501)
target_link_libraries(stubcore PUBLIC ${ZLIB_STATIC} ${WIN_SYSTEM_LIBS})

# The package format wants the PE header at file offset 256; a host tool
# moves it after linking (PEFIX is handed down by the native build).
set(PEFIX "" CACHE FILEPATH "host tool that moves the PE header to offset 256")

# The Windows test tree (posix thread model, see Tests.cmake) builds only the
# test program; everything else comes from the main cross tree.
option(WIN_TEST_TREE "Build only the Windows GoogleTest program" OFF)

if(STUB_MAIN_SRC AND NOT WIN_TEST_TREE)
  set(_stub_rc ${CMAKE_SOURCE_DIR}/src/stub/stub.rc)
  if(NOT EXISTS ${_stub_rc})
    set(_stub_rc)
  endif()
  add_executable(stub WIN32 ${STUB_MAIN_SRC} ${_stub_rc})
  target_compile_options(stub PRIVATE -fno-exceptions -fno-rtti -flto)
  # One partition: mingw-w64's GCC 12 fails inside the partitioned LTO link
  # of this code (an internal compiler error in unpack_win.cpp).
  target_link_options(stub PRIVATE -flto -flto-partition=one -Os)
  target_link_libraries(stub PRIVATE stubcore)
  if(PEFIX)
    add_custom_command(TARGET stub POST_BUILD
      COMMAND ${PEFIX} $<TARGET_FILE:stub>
      COMMENT "Moving the PE header of stub.exe to offset 256")
  endif()
endif()

# GoogleTest for Windows, built from Debian's sources with mingw.
if(WIN_TEST_TREE AND WIN_TEST_SRC AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # One program per test file: Win32 state (window classes, loaded
  # libraries, atoms) stays inside the module that made it.
  foreach(f ${WIN_TEST_SRC})
    get_filename_component(_n ${f} NAME_WE)
    string(REGEX REPLACE "_wintest$" "" _n ${_n})
    add_executable(win_${_n}_tests ${f})
    target_link_libraries(win_${_n}_tests PRIVATE stubcore gtest_main)
    target_compile_definitions(win_${_n}_tests PRIVATE GTEST_HAS_PTHREAD=0)
  endforeach()
endif()
