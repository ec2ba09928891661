# The invitation script is compiled from its readable source when the intro is built. The
# compiler refuses a script that would leave the page, so such a script never gets built in.
get_filename_component(intro_script_source ${CMAKE_CURRENT_LIST_DIR}/../assets/invitation.script ABSOLUTE)
set(intro_script_output ${CMAKE_CURRENT_BINARY_DIR}/generated/text_script.cpp)
add_custom_command(
  OUTPUT ${intro_script_output}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND script_compiler --min-portions 64 -o ${intro_script_output} ${intro_script_source}
  DEPENDS script_compiler ${intro_script_source}
  COMMENT "Compiling the invitation script"
  VERBATIM)
target_sources(intro_core PRIVATE ${intro_script_output})
# The tests compile the source themselves and compare it with what was built in.
set_property(GLOBAL PROPERTY INTRO_SCRIPT_SOURCE ${intro_script_source})
