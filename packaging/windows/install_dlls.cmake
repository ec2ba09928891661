# Installs the DLLs that PROGRAMS load, walking their imports and those of every DLL found: a DLL
# is taken from DIRS (the libraries' and the compiler's folders) whatever the case of its name, as
# Windows matches names; what is in none of them is Windows' own, and is listed.
# They are installed stripped (the compiler's runtime carries its debugging information).
#   PROGRAMS, DIRS, OBJDUMP, STRIP: lists and the MinGW tools, set by packaging/windows/windows.cmake
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})

# Every DLL in DIRS, by its lower-case name.
set(known)
foreach(dir IN LISTS DIRS)
  file(GLOB dlls ${dir}/*.dll ${dir}/*.DLL)
  foreach(dll IN LISTS dlls)
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} lower)
    if(NOT DEFINED dll_${lower})
      set(dll_${lower} ${dll})
      list(APPEND known ${lower})
    endif()
  endforeach()
endforeach()

set(shipped)
set(windows_own)
set(look_at ${PROGRAMS})
while(look_at)
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${look_at}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)
  set(look_at)
  foreach(name IN LISTS unresolved resolved)
    get_filename_component(name ${name} NAME)
    string(TOLOWER ${name} lower)
    if(DEFINED dll_${lower})
      if(NOT lower IN_LIST shipped)
        list(APPEND shipped ${lower})
        list(APPEND look_at ${dll_${lower}})
        file(INSTALL ${dll_${lower}} DESTINATION "${CMAKE_INSTALL_PREFIX}")
        get_filename_component(installed ${dll_${lower}} NAME)
        execute_process(COMMAND ${STRIP} --strip-unneeded "${CMAKE_INSTALL_PREFIX}/${installed}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    elseif(NOT lower IN_LIST windows_own)
      list(APPEND windows_own ${lower})
    endif()
  endforeach()
endwhile()
list(SORT windows_own)
list(JOIN windows_own ", " windows_own)
message(STATUS "Windows' own DLLs, not shipped: ${windows_own}")
cmake_policy(POP)
