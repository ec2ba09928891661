# Takes one of the project's screenshots with the program's own capture: the monitor picture at
# one moment of a run with sound, at the capture's size.
#   cmake -DINTRO=program -DMODULE=file -DAT=whole-seconds -DOUTPUT=file.png [-DEXTRA=options] -P capture_screenshot.cmake
# EXTRA: more of the program's options, separated by semicolons (a look, a capture size).
foreach(v INTRO MODULE AT OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "capture_screenshot: ${v} is not set")
  endif()
endforeach()
set(work "${OUTPUT}.frames")
file(REMOVE_RECURSE "${work}")
execute_process(
  # A refresh lasts about 14.3 ms: a range of 15 ms from AT holds one or two; the first is taken.
  COMMAND "${INTRO}" --headless --module "${MODULE}" --frames "${work}" --from "${AT}" --to "${AT}.015" ${EXTRA}
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
file(GLOB frames "${work}/*.png")
list(SORT frames)
list(LENGTH frames count)
if(NOT status EQUAL 0 OR count EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "capture_screenshot: no frame at ${AT} s (status ${status}): ${errors}")
endif()
list(GET frames 0 first)
file(RENAME "${first}" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
