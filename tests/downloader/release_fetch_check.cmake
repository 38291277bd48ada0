# zemvo-release fetch against the fault server: a complete file (exit 0, the server's bytes),
# a 404, a file that changes between requests and an untrusted certificate (exit 1, one line
# naming the cause, no output file), two fetches to one output at once (one completes, the
# other exits 1: in use). Run with -DTOOL=... -DSERVER_DIR=... -DWORK_DIR=... -DPYTHON=... and, for a
# program that runs under an emulator (Wine), -DEMULATOR=...
# The server counts requests per key for as long as it runs, and a repeated test (ctest
# --repeat) meets the same server: every run takes keys of its own, or a second run would
# see the file changed from its very first request on (one consistent file, rightly taken).
include(${CMAKE_CURRENT_LIST_DIR}/release_fetch_common.cmake)

# The server's bytes, computed as the server computes them.
execute_process(COMMAND ${PYTHON} -c
  "import sys, hashlib; sys.path.insert(0, '${CMAKE_CURRENT_LIST_DIR}'); from fault_server import content; print(hashlib.sha256(content(3, 0, 2500000)).hexdigest())"
  OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
fetch("${base}/2500000?seed=3&drop_after=300000&times=2&key=${run}-whole" whole.bin 0)
file(SHA256 ${WORK_DIR}/whole.bin got)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "whole.bin: sha256 ${got}, wanted ${expected}")
endif()

fetch("${base}/1000?status=404" missing.bin 1)
if(NOT fetch_err MATCHES "HTTP 404" OR EXISTS ${WORK_DIR}/missing.bin)
  message(FATAL_ERROR "404: ${fetch_err}")
endif()

fetch("${base}/2500000?change_after=1&size2=2500001&key=${run}-changed" changed.bin 1)
if(NOT fetch_err MATCHES "size changed" OR EXISTS ${WORK_DIR}/changed.bin)
  message(FATAL_ERROR "size changed: ${fetch_err}")
endif()
# The case is what it says only when the first answer (the old size) was this task's first
# request and later ones met the new size.
execute_process(COMMAND ${PYTHON} -c
  "import urllib.request as u; print(u.build_opener(u.ProxyHandler({})).open('${server}/_log?key=${run}-changed').read().decode(), end='')"
  OUTPUT_VARIABLE log_text RESULT_VARIABLE log_result)
string(REPLACE "\n" ";" requests "${log_text}")
list(REMOVE_ITEM requests "")
list(LENGTH requests asked)
set(first_range none)
# The first request asks from byte 0 (a range of its start, or the whole file).
if(asked GREATER 0)
  list(GET requests 0 first_request)
  string(JSON first_range ERROR_VARIABLE no_range TYPE "${first_request}" range)
  if(first_range STREQUAL "STRING")
    string(JSON first_range GET "${first_request}" range)
    if(first_range MATCHES "^bytes=0-")
      set(first_range NULL)
    endif()
  endif()
endif()
if(asked LESS 2 OR NOT first_range STREQUAL "NULL")
  message(FATAL_ERROR "size changed: not a change after the first answer: ${requests}")
endif()
# A certificate no authority vouches for will not come right by waiting: exit 1, with the
# cause in the line (libcurl names the certificate; WinINet's words differ), no output.
string(REGEX MATCH "^[0-9]+ [0-9]+ ([0-9]+)" untrusted_ports "${ports}")
fetch("https://127.0.0.1:${CMAKE_MATCH_1}/f/1000?seed=1" untrusted.bin 1)
if(NOT fetch_err MATCHES "zemvo-release fetch: https://[^:]+:[0-9]+/f/1000[?]seed=1: [^\n]+"
   OR EXISTS ${WORK_DIR}/untrusted.bin OR (NOT EMULATOR AND NOT fetch_err MATCHES "certificate"))
  message(FATAL_ERROR "untrusted certificate: ${fetch_err}")
endif()

file(GLOB left ${WORK_DIR}/*)
list(LENGTH left count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "files left: ${left}")
endif()

# Two fetches to one output at once: one owns it, completes and exits 0 with the server's
# bytes; the other finds it in use, says so and exits 1 without touching it. The answers
# come at 100 KB/s a connection, so the two overlap whichever starts first.
execute_process(COMMAND ${PYTHON} -c
  "import sys, hashlib; sys.path.insert(0, '${CMAKE_CURRENT_LIST_DIR}'); from fault_server import content; print(hashlib.sha256(content(8, 0, 2000000)).hexdigest())"
  OUTPUT_VARIABLE expected_twice OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${EMULATOR} ${TOOL} fetch "${base}/2000000?seed=8&rate=100000&key=${run}-twice-a"
          --output=${WORK_DIR}/twice.bin
  COMMAND ${EMULATOR} ${TOOL} fetch "${base}/2000000?seed=8&rate=100000&key=${run}-twice-b"
          --output=${WORK_DIR}/twice.bin
  RESULTS_VARIABLE results ERROR_VARIABLE err TIMEOUT 120)
list(SORT results)
file(SHA256 ${WORK_DIR}/twice.bin got)
if(NOT results STREQUAL "0;1" OR NOT err MATCHES "the download is in use by another updater"
   OR NOT got STREQUAL expected_twice)
  message(FATAL_ERROR "two fetches to one output: exits ${results}\n${err}")
endif()
file(REMOVE ${WORK_DIR}/twice.bin)
file(GLOB left ${WORK_DIR}/*)
if(NOT left STREQUAL "${WORK_DIR}/whole.bin")
  message(FATAL_ERROR "two fetches to one output: files left ${left}")
endif()

# Another user's stopped download in a folder open to everyone (Linux, run as root): fetch run
# as user 65534 finds a temporary file of root's, mode 0666, that claims its first half done
# (bytes that are not the server's) with a matching control file. It never resumes it: it
# starts afresh under a file of its own and ends with the server's bytes, owned by 65534.
find_program(SETPRIV setpriv)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(EMULATOR)
  message(STATUS "another user's files: skipped, owners and modes are the Linux side's")
elseif(NOT uid STREQUAL "0" OR NOT SETPRIV)
  message(STATUS "another user's files: skipped, running as another user needs root and setpriv")
else()
  # The other user reaches neither the checkout nor the build folder where it lies in a folder
  # of mode 0700 (a root's clone): the shared folder and a copy of the tool lie in a folder of
  # the system's temporary folder, removed at the end.
  execute_process(COMMAND mktemp -d /tmp/zemvo-fetch-other-user-XXXXXX OUTPUT_VARIABLE other_root
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(CHMOD ${other_root} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(COPY ${TOOL} DESTINATION ${other_root} FILE_PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  get_filename_component(tool_name ${TOOL} NAME)
  set(other_tool ${other_root}/${tool_name})
  set(shared ${other_root}/shared)
  file(MAKE_DIRECTORY ${shared})
  file(CHMOD ${shared} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
       GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  set(planted_url "${base}/1500000?seed=9&key=${run}-planted")
  # The control file as the downloader writes it (docs/downloader.md, "The control file").
  execute_process(COMMAND ${PYTHON} -c "
import sys, zlib
out, url = sys.argv[1], sys.argv[2]
open(out + '.part', 'wb').write(b'x' * 1500000)
body = 'zemvo-part 1\\nurl %s\\nsize 1500000\\nvalidator E\"1500000-9\"\\ndone 0-750000\\n' % url
open(out + '.part.ctl', 'w').write(body + 'crc %08X\\n' % zlib.crc32(body.encode()))
" ${shared}/planted.bin "${planted_url}" RESULT_VARIABLE planted)
  file(CHMOD ${shared}/planted.bin.part ${shared}/planted.bin.part.ctl PERMISSIONS OWNER_READ
       OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ WORLD_WRITE)
  execute_process(COMMAND ${PYTHON} -c
    "import sys, hashlib; sys.path.insert(0, '${CMAKE_CURRENT_LIST_DIR}'); from fault_server import content; print(hashlib.sha256(content(9, 0, 1500000)).hexdigest())"
    OUTPUT_VARIABLE expected_planted OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups -- ${other_tool} fetch
                          "${planted_url}" --output=${shared}/planted.bin
                  RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 120)
  set(got "no file")
  set(owner "no file")
  if(EXISTS ${shared}/planted.bin)
    file(SHA256 ${shared}/planted.bin got)
    execute_process(COMMAND stat -c %u ${shared}/planted.bin OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  file(REMOVE_RECURSE ${other_root})
  if(NOT planted EQUAL 0 OR NOT result EQUAL 0 OR NOT got STREQUAL expected_planted
     OR NOT owner STREQUAL "65534")
    message(FATAL_ERROR "another user's files: exit ${result}, owner ${owner}, sha256 ${got}\n${err}")
  endif()
endif()

# Without --output: the address's last '/' segment, percent-decoded, in the current folder;
# a segment that is no plain file name there ('\' is a separator in a Windows path, "..",
# an encoded separator, nothing at all) is refused before any request, with exit 2.
set(here ${WORK_DIR}/default/a/b)
file(MAKE_DIRECTORY ${here})
foreach(url "${base}/x/.\\..\\..\\pwned.txt?pwn" "${base}/x/%2e%2e" "${base}/x/a%5c..%5cpwned.txt"
        "${base}/x/a%2fpwned.txt" "${base}/x/" "${server}")
  execute_process(COMMAND ${EMULATOR} ${TOOL} fetch "${url}" WORKING_DIRECTORY ${here}
                  RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL 2 OR NOT err MATCHES "--output=FILE")
    message(FATAL_ERROR "fetch ${url} without --output: exit ${result}\n${err}")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${TOOL} fetch "${base}/1000?seed=1&key=${run}-default"
                WORKING_DIRECTORY ${here} RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 120)
file(GLOB_RECURSE made RELATIVE ${WORK_DIR}/default ${WORK_DIR}/default/*)
if(NOT result EQUAL 0 OR NOT made STREQUAL "a/b/1000")
  message(FATAL_ERROR "fetch without --output: exit ${result}, files ${made}\n${err}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/release_fetch_names.cmake)
