# Installation: the program, the manual page, the shared starter table, the
# changelog and copyright. The Debian package (debian/) ships what this installs.
include(GNUInstallDirs)

# Debian's policy puts a game's program in /usr/games; `make install` keeps bin/.
set(TOETSRAP_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING "where the program is installed")

# The manual page of the build names the build's own starter table; the one
# installed names the table under the prefix the install is given (`cmake
# --install --prefix`), so it is written, and compressed, at install time.
set(STARTER_FILE ${CMAKE_BINARY_DIR}/TOETSRAP.HS.starter)
configure_file(${PROJECT_SOURCE_DIR}/doc/toetsrap.6.in ${PROJECT_BINARY_DIR}/toetsrap.6 @ONLY)
set(installed ${PROJECT_BINARY_DIR}/installed)
install(CODE "
  set(STARTER_FILE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/toetsrap/TOETSRAP.HS\")
  configure_file(\"${PROJECT_SOURCE_DIR}/doc/toetsrap.6.in\" \"${installed}/toetsrap.6\" @ONLY)
  file(REMOVE \"${installed}/toetsrap.6.gz\")
  execute_process(COMMAND gzip -9n \"${installed}/toetsrap.6\" COMMAND_ERROR_IS_FATAL ANY)
")
if(TARGET toetsrap)
  install(TARGETS toetsrap RUNTIME DESTINATION ${TOETSRAP_PROGRAM_DIR})
endif()
install(FILES ${installed}/toetsrap.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The package's changelog and copyright are Debian's (debian/); its tools
# compress what the package ships.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/debian/copyright
              ${PROJECT_SOURCE_DIR}/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})


if(TOETSRAP_TESTS AND TARGET toetsrap)
  add_test(NAME Install.PutsEveryFileInItsPlace
           COMMAND sh ${PROJECT_SOURCE_DIR}/tools/install-test.sh ${PROJECT_BINARY_DIR})
endif()
