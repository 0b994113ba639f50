# Native (Linux) half: portable library, native tests, host tools.
option(SANITIZE "Build native code with AddressSanitizer and UBSan" ON)
option(WITH_WIN32 "Also cross-build the Windows programs" ON)

if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_library(portable STATIC ${PORTABLE_SRC})
target_include_directories(portable PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(portable PUBLIC ZLIB::ZLIB)

set(WIN_BIN_DIR ${CMAKE_BINARY_DIR}/win32)
