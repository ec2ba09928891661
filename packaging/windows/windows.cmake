# The program on Windows (included by packaging/CMakeLists.txt), as Windows users expect it:
#   tidewater.exe, tidewater.com    the window program and its console twin (src/host), each with
#                                   the icon rendered from the logo, version information and a
#                                   manifest (per-monitor DPI awareness, long paths, UTF-8)
#   *.dll                           the libraries they load, found by walking their imports
#   zevivova.s3m                    the music, found beside the program
#   README.md, licences/            the project's and every shipped library's terms
# all in one folder, which the zip holds and the installer puts in Program Files with a
# Start-menu entry and an uninstaller (cpack -G "ZIP;NSIS64" in the build folder, or
# tools/build-windows --package).

# --- the icon: the rendered PNGs in one .ico (Debian's icoutils), the largest kept as PNG
set(module_file ${CMAKE_BINARY_DIR}/zevivova.s3m)  # written by the soundtrack target
find_program(ICOTOOL icotool REQUIRED)
set(ico ${CMAKE_CURRENT_BINARY_DIR}/tidewater.ico)
set(ico_inputs)
foreach(size 16 24 32 48 64 128 256)
  set(png ${icon_dir}/${size}x${size}/apps/${INTRO_APP_ID}.png)
  if(size EQUAL 256)
    list(APPEND ico_inputs --raw=${png})
  else()
    list(APPEND ico_inputs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${ico}
  COMMAND ${ICOTOOL} --create --output=${ico} ${ico_inputs}
  DEPENDS ${icon_files}
  COMMENT "Gathering the icons into tidewater.ico"
  VERBATIM)
add_custom_target(windows_icon ALL DEPENDS ${ico})

# --- each program's resources
string(REPLACE "." "," INTRO_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(INTRO_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(INTRO_ICO ${ico})
set(INTRO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/tidewater.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tidewater.manifest ${INTRO_MANIFEST} @ONLY)
foreach(program tidewater tidewater_console)
  get_target_property(INTRO_ORIGINAL_NAME ${program} OUTPUT_NAME)
  if(NOT INTRO_ORIGINAL_NAME)
    set(INTRO_ORIGINAL_NAME ${program})
  endif()
  get_target_property(suffix ${program} SUFFIX)
  if(NOT suffix)
    set(suffix .exe)
  endif()
  string(APPEND INTRO_ORIGINAL_NAME ${suffix})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tidewater.rc.in ${rc} @ONLY)
  target_sources(${program} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${program} PROPERTIES OBJECT_DEPENDS "${ico};${INTRO_MANIFEST}")
  add_dependencies(${program} windows_icon)
endforeach()

# --- the folder
install(FILES ${module_file} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES copyright DESTINATION licences RENAME tidewater.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt ${PROJECT_SOURCE_DIR}/LICENSES/CC-BY-4.0.txt DESTINATION licences)
# The libraries' terms: each source package's Debian copyright file, which tools/build-windows
# keeps with the library it built, and the compiler runtime's and zlib's from their packages.
set(licence_files)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  file(GLOB found ${prefix}/share/doc/*/copyright)
  list(APPEND licence_files ${found})
endforeach()
list(FILTER licence_files EXCLUDE REGEX "/(googletest|ffmpeg)/")  # the tests' only
foreach(package gcc-mingw-w64-base mingw-w64-x86-64-dev libz-mingw-w64-dev)
  list(APPEND licence_files /usr/share/doc/${package}/copyright)
endforeach()
foreach(file IN LISTS licence_files)
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(package ${dir} NAME)
  install(FILES ${file} DESTINATION licences RENAME ${package}.txt)
endforeach()
# The full texts the copyright files name (libsndfile is under the LGPL, the runtime under the GPL
# with its exception).
install(FILES /usr/share/common-licenses/LGPL-2.1 DESTINATION licences RENAME LGPL-2.1.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licences RENAME GPL-3.txt)

# The DLLs: the programs' imports, and theirs, as far as they are found in the libraries' and the
# compiler's folders; what is not found there is Windows' own.
string(REPLACE ":" ";" dll_dirs "${INTRO_WINDOWS_DLL_DIRS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
list(APPEND dll_dirs ${gcc_dir} /usr/x86_64-w64-mingw32/lib)
find_program(INTRO_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
find_program(INTRO_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
install(CODE "
  set(PROGRAMS \"$<TARGET_FILE:tidewater>;$<TARGET_FILE:tidewater_console>\")
  set(DIRS [[${dll_dirs}]])
  set(OBJDUMP [[${INTRO_OBJDUMP}]])
  set(STRIP [[${INTRO_STRIP}]])")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_dlls.cmake)

# --- the packages
set(CPACK_GENERATOR ZIP NSIS64)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tidewater developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tidewater, a demo-party invitation intro")
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tidewater)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# The zip unpacks into one folder of its name.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# The installer: a 64-bit one, into Program Files, a Start-menu entry for the window, an
# uninstaller that takes everything it put there away again.
# The 64-bit installer stub (NSIS defaults to its 32-bit one).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME Tidewater)
set(CPACK_NSIS_DISPLAY_NAME Tidewater)
set(CPACK_NSIS_MUI_ICON ${ico})
set(CPACK_NSIS_MUI_UNIICON ${ico})
set(CPACK_NSIS_INSTALLED_ICON_NAME tidewater.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES tidewater Tidewater)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN tidewater.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_URL_INFO_ABOUT ${INTRO_HOMEPAGE})
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
include(CPack)
