# Installation (the program, the manual page, the shared starter table, the
# package's changelog and copyright) and the Debian package built from it by CPack.
include(GNUInstallDirs)

# Debian's policy puts a game's program in /usr/games; `make install` keeps bin/.
set(TOETSRAP_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING "where the program is installed")

set(installed ${PROJECT_BINARY_DIR}/installed)
# Debian's changelog, compressed as its policy asks.
add_custom_command(
  OUTPUT ${installed}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${installed}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${installed}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog)
add_custom_target(changelog ALL DEPENDS ${installed}/changelog.gz)

if(TARGET toetsrap)
  install(TARGETS toetsrap RUNTIME DESTINATION ${TOETSRAP_PROGRAM_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
              ${installed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer is whoever builds the package, by Debian's convention:
# DEBFULLNAME and DEBEMAIL (which may hold "Name <address>" itself), else
# NAME and EMAIL, else git's identity.
set(maintainer_name "$ENV{DEBFULLNAME}")
set(maintainer_mail "$ENV{DEBEMAIL}")
if(maintainer_name STREQUAL "")
  set(maintainer_name "$ENV{NAME}")
endif()
if(maintainer_mail STREQUAL "")
  set(maintainer_mail "$ENV{EMAIL}")
endif()
if(maintainer_mail MATCHES "^(.*[^ ]) *<(.+)>$")
  if(maintainer_name STREQUAL "")
    set(maintainer_name "${CMAKE_MATCH_1}")
  endif()
  set(maintainer_mail "${CMAKE_MATCH_2}")
endif()
find_package(Git QUIET)
foreach(field name mail)
  if(maintainer_${field} STREQUAL "" AND GIT_FOUND)
    string(REPLACE "mail" "email" key "user.${field}")
    execute_process(COMMAND ${GIT_EXECUTABLE} config ${key} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE maintainer_${field} OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endforeach()
if(maintainer_name STREQUAL "" OR NOT maintainer_mail MATCHES "^[^@ ]+@[^@ ]+\\.[^@ ]+$")
  set(maintainer_name "TOETSRAP developers")
  set(maintainer_mail "toetsrap@example.org")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "toetsrap")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${maintainer_name} <${maintainer_mail}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "typing-speed trainer with Dutch words for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "TOETSRAP shows 60 random five-letter Dutch words on an 80 x 25 colour text
screen, to be retyped letter by letter as fast as possible while the clock
runs. A wrong key sounds a short tone and is counted; the screen shows the
errors, the time and the letters per minute. A time among the ten best enters
the best-times table in the current directory under the typist's name.
.
The user interface is in Dutch. Sound comes from the desktop's sound server
or from ALSA; without either the terminal's bell rings.")
# Free software under the MIT licence; the package carries it in its copyright file.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The audio library is loaded at run time, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
include(CPack)

if(TOETSRAP_TESTS AND TARGET toetsrap)
  add_test(NAME Install.PutsEveryFileInItsPlace
           COMMAND sh ${PROJECT_SOURCE_DIR}/tools/install-test.sh ${PROJECT_BINARY_DIR})
endif()
