# GoogleTest for both targets: Debian's build natively; for the Windows cross build the
# same sources from Debian's googletest package, compiled with the cross compiler.
if(ZEMVO_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    set(ZEMVO_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZEMVO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# zemvo_add_test(NAME [LIBRARY_THREADS] SOURCES a.cpp b.cpp LIBS zemvo_text ...)
# One test program; on Linux each GoogleTest case is its own CTest test, under Wine the
# program runs as one test (a Wine start per case would cost more than the cases).
# LIBRARY_THREADS: the program starts threads that may be inside libcurl, OpenSSL or WinINet
# (download tasks, workers, requests); after its last test it waits until they are out
# (tests/support/library_threads_end.cpp).
function(zemvo_add_test name)
  cmake_parse_arguments(T "LIBRARY_THREADS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(T_LIBRARY_THREADS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/library_threads_end.cpp)
    target_link_libraries(${name} PRIVATE zemvo_platform_core)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# zemvo_add_display_fixture(FIXTURE DIR): an X display of its own (Xvfb on a free number, with
# openbox) for the tests that require FIXTURE; ZEMVO_WITH_DISPLAY runs a command on the
# display recorded in DIR.
set(ZEMVO_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/tests/support/with_display.sh)
function(zemvo_add_display_fixture fixture dir)
  set(script ${PROJECT_SOURCE_DIR}/tests/support/display.sh)
  add_test(NAME ${fixture}_start COMMAND ${script} start ${dir})
  add_test(NAME ${fixture}_stop COMMAND ${script} stop ${dir})
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture})
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture})
endfunction()
