# Runs zel-demo for the Demo tests.
#
#   cmake -DDEMO=<zel-demo> -DMODE=fail -DARGS=<a|b|c> -DSTATUS=<n> -DMESSAGE=<regex> -P demo_args.cmake
#     the invocation must end with exit status STATUS (not by a signal) and
#     say why on standard error.
#   cmake -DDEMO=<zel-demo> -DMODE=list -DSCENES=<a|b|c> -P demo_args.cmake
#     --list must name exactly these scenes, in this order, so that a scene
#     added to the demo without a test of its own is noticed.
#   cmake -DDEMO=<zel-demo> -DMODE=export -DARGS=<chain|...> -DOUT=<file> -P demo_args.cmake
#     runs the chain scene with --export OUT and checks that OUT holds its
#     30 bodies and 30 ball joints, the newest joint naming the two newest
#     bodies and the oldest one the oldest body alone.
#   cmake -DDEMO=<zel-demo> -DMODE=export-contacts -DARGS=<slope|...> -DOUT=<file> -P demo_args.cmake
#     runs the slope scene with --export OUT and checks that OUT holds its
#     five boxes with their geoms and the contact joints of the last step,
#     each against the ground (one body).
# Arguments are separated by '|' because ';' does not survive the command line.
string(REPLACE "|" ";" args "${ARGS}")

if(MODE STREQUAL "list")
  execute_process(COMMAND ${DEMO} --list RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "zel-demo --list ended with '${rc}': ${err}")
  endif()
  # Scene lines are indented by two spaces: "  name   summary (...)".
  string(REGEX MATCHALL "\n  [^ \n]+" lines "\n${out}")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    list(APPEND names "${name}")
  endforeach()
  string(REPLACE "|" ";" expected "${SCENES}")
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "zel-demo --list names '${names}', the tests expect '${expected}'")
  endif()
  return()
endif()

if(MODE MATCHES "^export")
  file(REMOVE "${OUT}")
  execute_process(COMMAND ${DEMO} ${args} --export ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "zel-demo ${args} --export ended with '${rc}': ${err}")
  endif()
  file(READ "${OUT}" text)
  if(MODE STREQUAL "export-contacts")
    set(wanted_list
      "\nbody[4] = dynamics.body {\n"
      "\tgeometry = {\n\t\t{\n\t\t\ttype = \"box\",\n\t\t\tsides = {1,1,0.5},\n\t\t},\n\t},\n}\n"
      "\njoint = {}\njoint[0] = dynamics.contact_joint {\n\tworld = world,\n\tbody = {body[")
    set(unwanted_list "body[5]" "dynamics.contact_joint {\n\tworld = world,\n\tbody = {body[0],")
  else()
    set(wanted_list
      "-- Dynamics Interchange Format v0.1\n\nworld = dynamics.world {\n"
      "\nbody = {}\nbody[0] = dynamics.body {\n\tworld = world,\n"
      "\nbody[29] = dynamics.body {\n"
      "\njoint = {}\njoint[0] = dynamics.ball_joint {\n\tworld = world,\n\tbody = {body[0],body[1]}\n"
      "\njoint[29] = dynamics.ball_joint {\n\tworld = world,\n\tbody = {body[29]}\n")
    set(unwanted_list "body[30]" "joint[30]")
  endif()
  foreach(wanted IN LISTS wanted_list)
    string(FIND "${text}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${OUT} lacks '${wanted}':\n${text}")
    endif()
  endforeach()
  foreach(unwanted IN LISTS unwanted_list)
    string(FIND "${text}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${OUT} has '${unwanted}':\n${text}")
    endif()
  endforeach()
  return()
endif()

execute_process(COMMAND ${DEMO} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "zel-demo ${args} did not exit normally: ${rc}\n${err}")
endif()
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "zel-demo ${args} exited with ${rc}, expected ${STATUS}\n${out}${err}")
endif()
if(NOT err MATCHES "${MESSAGE}")
  message(FATAL_ERROR "zel-demo ${args}: standard error does not match '${MESSAGE}':\n${err}")
endif()
