# The Windows programs' resources: the icon, which make_icon draws at build time, a version
# resource per program with its name, a one-line description and the version from git, and the
# manifest they share (programs.manifest).
enable_language(RC)

# The version: the number of commits and the commit itself, "0.59 (git 6851ab8)", with
# ", modified" for uncommitted changes; "0.0 (no git)" outside a git checkout. Read when CMake
# configures, which tools/windows/build.sh does at each build.
set(VERSION_COUNT 0)
set(VERSION_TEXT "0.0 (no git)")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE count
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE count_failed)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty=-modified --abbrev=7
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE commit_failed)
  if(NOT count_failed AND NOT commit_failed AND count MATCHES "^[0-9]+$")
    # A version number's parts are 16 bits.
    math(EXPR VERSION_COUNT "${count} % 65536")
    string(REPLACE "-modified" ", modified" commit "${commit}")
    set(VERSION_TEXT "0.${count} (git ${commit})")
  endif()
endif()
set(VERSION_NUMBERS "0,${VERSION_COUNT},0,0")

set(ICON_FILE ${CMAKE_BINARY_DIR}/resources/message_programs.ico)
add_custom_command(OUTPUT ${ICON_FILE}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
                   COMMAND ${make_icon} ${ICON_FILE}
                   DEPENDS ${make_icon}
                   COMMENT "Drawing the programs' icon")
add_custom_target(program_icon DEPENDS ${ICON_FILE})
set(MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/programs.manifest)

set(description_message_select "Types the message F1, F2 or F3 chooses into a message box")
set(description_message_window "Types a fixed Japanese message into a message box")
set(description_message_lines "Types a fixed Japanese message in white at the top left")
set(description_message_prefix "Shows the first five characters of a Japanese message")
foreach(PROGRAM IN LISTS PROGRAMS)
  set(DESCRIPTION "${description_${PROGRAM}}")
  set(rc ${CMAKE_BINARY_DIR}/resources/${PROGRAM}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ICON_FILE};${MANIFEST_FILE}")
  target_sources(${PROGRAM} PRIVATE ${rc})
  add_dependencies(${PROGRAM} program_icon)
endforeach()
