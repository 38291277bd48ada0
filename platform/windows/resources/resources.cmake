# The Windows programs' resources: an application manifest (program.manifest.in) and a
# version resource (program.rc.in), configured per program and compiled by windres through
# CMake's RC language. Included by the top-level CMakeLists.txt for the Windows build only.
set(ZEMVO_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# zemvo_windows_resources(TARGET DESCRIPTION text [VERSION v]): TARGET's manifest (resource
# id 1) and its version resource, the version being the project's unless VERSION names
# another (the test programs that stand in for releases of their own version; the updater
# starts a program only when its ProductVersion is the notice's), the company ZEMVO_VENDOR,
# the product ZEMVO_PRODUCT and the original file name the program's own.
function(zemvo_windows_resources target)
  cmake_parse_arguments(R "" "DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT R_DESCRIPTION)
    message(FATAL_ERROR "zemvo_windows_resources(${target}): DESCRIPTION is required")
  endif()
  if(NOT R_VERSION)
    set(R_VERSION ${PROJECT_VERSION})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  string(REPLACE "." ";" version_parts "${R_VERSION}")
  list(LENGTH version_parts version_count)
  while(version_count LESS 4)
    list(APPEND version_parts 0)
    math(EXPR version_count "${version_count} + 1")
  endwhile()
  set(ZEMVO_RC_VERSION ${R_VERSION})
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
