# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) for the Windows .zip, after the programs are
# installed, stripped, into the staging folder and before they are packed: signs them with
# scripts/sign_windows_programs.sh when a key and a certificate are given, else says in one
# line that the package is unsigned. The CMake cache variables ZEMVO_SIGN_KEY and
# ZEMVO_SIGN_CERT (written into the CPack configuration as CPACK_ZEMVO_SIGN_*) come first;
# each one left empty is taken from the environment variable of the same name at the
# package step.
foreach(setting KEY CERT)
  set(sign_${setting} "${CPACK_ZEMVO_SIGN_${setting}}")
  if(sign_${setting} STREQUAL "")
    set(sign_${setting} "$ENV{ZEMVO_SIGN_${setting}}")
  endif()
endforeach()

if(sign_KEY STREQUAL "" AND sign_CERT STREQUAL "")
  message(STATUS "zemvo: the Windows programs are packaged unsigned "
                 "(no ZEMVO_SIGN_KEY and ZEMVO_SIGN_CERT given)")
  return()
endif()
if(sign_KEY STREQUAL "" OR sign_CERT STREQUAL "")
  message(FATAL_ERROR "zemvo: signing needs both ZEMVO_SIGN_KEY and ZEMVO_SIGN_CERT; "
                      "only one is given")
endif()

set(programs)
foreach(name IN LISTS CPACK_ZEMVO_SIGNED_PROGRAMS)
  set(program "${CPACK_TEMPORARY_DIRECTORY}/${name}")
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "zemvo: ${name} is not in the package's staging folder")
  endif()
  list(APPEND programs "${program}")
endforeach()
execute_process(COMMAND bash "${CPACK_ZEMVO_SIGN_SCRIPT}" "--name=${CPACK_ZEMVO_PRODUCT}"
                        "${sign_KEY}" "${sign_CERT}" ${programs}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zemvo: signing the Windows programs failed")
endif()
list(JOIN CPACK_ZEMVO_SIGNED_PROGRAMS " and " signed)
message(STATUS "zemvo: signed ${signed} with ${sign_CERT}")
