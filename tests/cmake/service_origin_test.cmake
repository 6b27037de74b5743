# The configure-time check of TANDREL_SERVICE_ORIGIN, for a table of origins:
#   cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -P service_origin_test.cmake
include(${SOURCE}/cmake/service_origin.cmake)

set(failures 0)
# Each case: origin | expected host, or "!" and a word the refusal must contain.
set(cases
  "https://tandrel.example|tandrel.example"
  "https://assist.tandrel.example:8443|assist.tandrel.example"
  "https://a-b.example:1|a-b.example"
  "https://a.example:65535|a.example"
  "https://Tandrel.example|!uppercase"
  "https://TANDREL.EXAMPLE:8443|!uppercase"
  "https://tandrel.example:443|!:443"
  "https://tandrel.example:0443|!leading zeros"
  "https://tandrel.example:0|!leading zeros"
  "https://tandrel.example:65536|!65535"
  "http://tandrel.example|!https origin"
  "https://tandrel.example/|!trailing"
  "https://tandrel.example/app|!https origin"
  "https://tandrel.example:|!https origin"
  "|!https origin"
)
foreach(c IN LISTS cases)
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} origin)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${c}" ${rest} -1 want)
  tandrel_service_origin("${origin}" error host)
  if(want MATCHES "^!(.*)$")
    set(word "${CMAKE_MATCH_1}")
    string(FIND "${error}" "${word}" at)
    if(at EQUAL -1 OR NOT host STREQUAL "")
      message(SEND_ERROR "'${origin}': expected a refusal mentioning '${word}', got error '${error}', host '${host}'")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT error STREQUAL "" OR NOT host STREQUAL want)
    message(SEND_ERROR "'${origin}': expected host '${want}', got error '${error}', host '${host}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The project's own configure step refuses such a setting, with the message, before it
# looks for any dependency.
if(WORK)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DTANDREL_SERVICE_ORIGIN=https://Tandrel.example
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${WORK}")
  string(FIND "${err}" "uppercase letters" at)
  if(code EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "configuring with https://Tandrel.example: exit ${code}, expected a refusal; stderr: ${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} origin case(s) failed")
endif()
