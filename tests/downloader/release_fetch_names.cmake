# zemvo-release fetch with names outside ASCII, run by release_fetch_check.cmake and on its own
# (under Wine with the other ANSI code page): an address and an output name that code page
# 936 holds go out as they are (the address percent-encoded as UTF-8, the file under its own
# name whatever the ANSI code page); one that it cannot hold (Hangul) is refused with exit 2
# before any request, and no file is made.
if(NOT DEFINED run)
  include(${CMAKE_CURRENT_LIST_DIR}/release_fetch_common.cmake)
endif()
set(names ${WORK_DIR}/names)
file(MAKE_DIRECTORY ${names})
set(key "${run}-名")
fetch("${base}/1000?seed=1&key=${key}" "names/输出 dé.bin" 0)
if(NOT EXISTS "${names}/输出 dé.bin")
  file(GLOB made ${names}/*)
  message(FATAL_ERROR "the non-ASCII output: made ${made}\n${fetch_err}")
endif()
execute_process(COMMAND ${PYTHON} -c
  "import sys, urllib.parse as p, urllib.request as u; print(u.build_opener(u.ProxyHandler({})).open('${server}/_log?key=' + p.quote(sys.argv[1])).read().decode(), end='')"
  "${key}" OUTPUT_VARIABLE log_text RESULT_VARIABLE log_result)
if(NOT log_text MATCHES "key=fetch-[0-9a-f-]+-%E5%90%8D")
  message(FATAL_ERROR "the address's 名 did not go out as UTF-8: ${log_text}")
endif()

foreach(case "${base}/1000?key=${run}-한|names/ok.bin" "${base}/1000?key=${run}-x|names/한.bin")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 url)
  list(GET parts 1 output)
  fetch("${url}" "${output}" 2)
  if(NOT fetch_err MATCHES "code page 936 cannot hold")
    message(FATAL_ERROR "fetch ${url} --output=${output}: ${fetch_err}")
  endif()
endforeach()
file(GLOB made RELATIVE ${names} ${names}/*)
if(NOT made STREQUAL "输出 dé.bin")
  message(FATAL_ERROR "files in names/: ${made}")
endif()
