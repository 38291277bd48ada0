# What the zemvo-release fetch checks share: the fault server's address, keys of this run's
# own, a clean work folder and fetch(URL OUTPUT EXIT).
file(READ ${SERVER_DIR}/ports ports)
string(REGEX MATCH "^[0-9]+" port "${ports}")
set(server "http://127.0.0.1:${port}")
set(base "${server}/f")
string(TIMESTAMP now "%s")
string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef salt)
set(run "fetch-${now}-${salt}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fetch url output expected_exit)
  execute_process(COMMAND ${EMULATOR} ${TOOL} fetch "${url}" --output=${WORK_DIR}/${output}
                  RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL expected_exit)
    message(FATAL_ERROR "fetch ${url}: exit ${result}, wanted ${expected_exit}\n${err}")
  endif()
  set(fetch_err "${err}" PARENT_SCOPE)
endfunction()
