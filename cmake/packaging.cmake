# Installation (bin/, the manual page, the shared starter table) and the
# Debian package built from it by CPack.
include(GNUInstallDirs)

# The manual page names the starter table under the prefix the install is
# given (`cmake --install --prefix`), so it is written at install time.
install(CODE "
  set(STARTER_FILE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/toetsrap/TOETSRAP.HS\")
  configure_file(\"${PROJECT_SOURCE_DIR}/doc/toetsrap.6.in\" \"${PROJECT_BINARY_DIR}/toetsrap.6\" @ONLY)
")

if(TARGET toetsrap)
  install(TARGETS toetsrap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_BINARY_DIR}/toetsrap.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "toetsrap")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TOETSRAP developers <toetsrap@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "typing-speed trainer with Dutch words for the terminal")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The audio library is loaded at run time, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
include(CPack)

if(TOETSRAP_TESTS AND TARGET toetsrap)
  add_test(NAME Install.PutsEveryFileInItsPlace
           COMMAND sh ${PROJECT_SOURCE_DIR}/tools/install-test.sh ${PROJECT_BINARY_DIR})
endif()
