# What an author installs: pack in bin, and in share/setupstub the stub it
# puts in front of every package, the Windows tools, the README with its
# pictures and the auto-update example. `cpack -G DEB` makes a Debian
# package of the same (scripts/package.sh builds one without sanitizers).
set(_data ${CMAKE_INSTALL_DATADIR}/setupstub)
# Built by the cross build, so listed by name; example_engine.exe is the
# engine the example's update runs.
install(FILES ${WIN_BIN_DIR}/stub.exe ${WIN_BIN_DIR}/pack.exe ${WIN_BIN_DIR}/debugview.exe
              ${WIN_BIN_DIR}/debugsend.exe ${WIN_BIN_DIR}/agentview.exe
              ${WIN_BIN_DIR}/example_engine.exe
        DESTINATION ${_data})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${_data})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${_data}/docs FILES_MATCHING PATTERN "*.png")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${_data}/examples
        PATTERN "make.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The example's setup packs the demo's texts and files.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${_data}/demo)

set(CPACK_PACKAGE_NAME setupstub)
set(CPACK_PACKAGE_VENDOR "Delvanor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "builder of self-extracting Windows setups and auto-update agents")
set(CPACK_PACKAGE_CONTACT "setupstub maintainers <setupstub@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime libraries pack links (libcrypto, libcurl, zlib, the C++
# runtime) become the package's dependencies, from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)

# Installed and packaged as an author would: needs the Windows programs, and
# Wine for the setup the installed pack builds.
if(WITH_WIN32)
  add_test(NAME InstallAndPackage
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR} ${WINE_STATE_DIR})
  set_tests_properties(InstallAndPackage PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900 LABELS wine)
endif()
