# Installation: the program, the changelog and copyright (the manual pages
# are doc/'s, the catalog po/'s, the starter table data/'s). The Debian
# package (debian/) ships what this installs.
include(GNUInstallDirs)

# Debian's policy puts a game's program in /usr/games; `make install` keeps bin/.
set(TOETSRAP_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING "where the program is installed")

if(TARGET toetsrap)
  install(TARGETS toetsrap RUNTIME DESTINATION ${TOETSRAP_PROGRAM_DIR})
endif()
# The package's changelog and copyright are Debian's (debian/); its tools
# compress what the package ships.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/debian/copyright
              ${PROJECT_SOURCE_DIR}/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})


if(TOETSRAP_TESTS AND TARGET toetsrap)
  add_test(NAME Install.PutsEveryFileInItsPlace
           COMMAND sh ${PROJECT_SOURCE_DIR}/tools/install-test.sh ${PROJECT_BINARY_DIR})
endif()
