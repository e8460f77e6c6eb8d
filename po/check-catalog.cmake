# One catalog merged with the template and compiled, run by the build: fails
# when a message of the template has no translation (or only a guessed, fuzzy
# one), or when msgfmt --check finds a fault (a format that does not match).
execute_process(COMMAND ${MSGMERGE} --quiet --no-fuzzy-matching -o ${MERGED} ${SOURCE} ${TEMPLATE}
                RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "msgmerge could not merge ${SOURCE} with the template")
endif()
execute_process(COMMAND ${MSGATTRIB} --only-fuzzy --no-obsolete ${MERGED}
                OUTPUT_VARIABLE fuzzy)
execute_process(COMMAND ${MSGATTRIB} --untranslated --no-obsolete ${MERGED}
                OUTPUT_VARIABLE untranslated)
if(NOT untranslated STREQUAL "" OR NOT fuzzy STREQUAL "")
  message(FATAL_ERROR "${SOURCE}: these messages have no translation yet (cmake --build <tree> "
                      "--target po-update puts them in the catalog):\n${untranslated}${fuzzy}")
endif()
execute_process(COMMAND ${MSGATTRIB} --only-obsolete ${MERGED} OUTPUT_VARIABLE obsolete)
if(NOT obsolete STREQUAL "")
  message(WARNING "${SOURCE} holds translations the program no longer uses:\n${obsolete}")
endif()
get_filename_component(dir ${CATALOG} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${MSGFMT} --check -o ${CATALOG} ${MERGED} RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(status)
  file(REMOVE ${CATALOG})
  message(FATAL_ERROR "${SOURCE}: msgfmt --check found faults:\n${errors}")
endif()
