# The Windows programs' resources: an application manifest (program.manifest.in) and a
# version resource (program.rc.in), configured per program and compiled by windres through
# CMake's RC language. Included by the top-level CMakeLists.txt for the Windows build only.
set(ZEMVO_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# zemvo_windows_resources(TARGET DESCRIPTION text): TARGET's manifest (resource id 1) and its
# version resource, the version being the project's, the company ZEMVO_VENDOR, the product
# ZEMVO_PRODUCT and the original file name the program's own.
function(zemvo_windows_resources target)
  cmake_parse_arguments(R "" "DESCRIPTION" "" ${ARGN})
  if(NOT R_DESCRIPTION)
    message(FATAL_ERROR "zemvo_windows_resources(${target}): DESCRIPTION is required")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
  foreach(part PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND version_parts 0)
    else()
      list(APPEND version_parts ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  string(REPLACE ";" "." ZEMVO_RC_VERSION_DOTS "${version_parts}")
  string(REPLACE ";" "," ZEMVO_RC_VERSION_COMMAS "${version_parts}")
  set(ZEMVO_RC_FILE_NAME ${name}${CMAKE_EXECUTABLE_SUFFIX})
  set(ZEMVO_RC_INTERNAL_NAME ${name})
  set(ZEMVO_RC_IDENTITY ${name})
  set(ZEMVO_RC_DESCRIPTION ${R_DESCRIPTION})
  set(ZEMVO_RC_COMPANY ${ZEMVO_VENDOR})
  set(ZEMVO_RC_PRODUCT ${ZEMVO_PRODUCT})
  set(ZEMVO_RC_COPYRIGHT "Copyright (C) ${ZEMVO_VENDOR}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(ZEMVO_RC_MANIFEST ${out}/${name}.manifest)
  configure_file(${ZEMVO_RESOURCES_DIR}/program.manifest.in ${ZEMVO_RC_MANIFEST} @ONLY)
  configure_file(${ZEMVO_RESOURCES_DIR}/program.rc.in ${out}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/${name}.rc)
  # windres reports no dependencies: the manifest it reads is named here.
  set_source_files_properties(${out}/${name}.rc PROPERTIES OBJECT_DEPENDS ${ZEMVO_RC_MANIFEST})
endfunction()
