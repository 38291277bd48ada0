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

# zemvo_add_server_fixture(NAME SCRIPT DIR [PYTHON interpreter]): a loopback test server as
# the CTest fixture zemvo_NAME. NAME_start runs SCRIPT --daemon --state-dir DIR, which
# returns once the server listens (its addresses in DIR); NAME_stop ends it and removes what
# it wrote there. The server also ends by itself after 15 minutes. The scripts share their
# start and stop (tests/support/test_server.py).
function(zemvo_add_server_fixture name script dir)
  cmake_parse_arguments(S "" "PYTHON" "" ${ARGN})
  if(NOT S_PYTHON)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(S_PYTHON ${Python3_EXECUTABLE})
  endif()
  add_test(NAME ${name}_start COMMAND ${S_PYTHON} ${script} --daemon --state-dir ${dir}
                                      --lifetime 900)
  add_test(NAME ${name}_stop COMMAND ${S_PYTHON} ${script} --stop --state-dir ${dir})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP zemvo_${name} TIMEOUT 60)
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP zemvo_${name} TIMEOUT 30)
endfunction()

# zemvo_test_requires(NAME FIXTURES f... [LINUX_ENVIRONMENT VAR=value...]): the test program
# NAME (made with zemvo_add_test) runs with the fixtures up. Under Wine it is one CTest test
# and finds its folders relative to its working directory; on Linux its cases are discovered
# at build time and reach CTest in NAME_TESTS, so the fixtures and the environment are
# attached by a file CTest reads after the discovered list.
function(zemvo_test_requires name)
  cmake_parse_arguments(T "" "" "FIXTURES;LINUX_ENVIRONMENT" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_fixture.cmake)
  set(text "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES\n")
  string(APPEND text "    FIXTURES_REQUIRED \"${T_FIXTURES}\"")
  if(T_LINUX_ENVIRONMENT)
    string(APPEND text "\n    ENVIRONMENT \"${T_LINUX_ENVIRONMENT}\"")
  endif()
  string(APPEND text ")\nendif()\n")
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# zemvo_wine_code_page(TEST CODE_PAGE): the Windows test TEST runs Wine with that ANSI code
# page, 936 or 1252, in the locale that gives it (zh_CN.UTF-8 or en_US.UTF-8, both UTF-8
# for the files' names). The locales are made into the build's own folder by the fixture
# zemvo_wine_locales (tests/support/wine_locales.sh) and found through LOCPATH.
set(ZEMVO_WINE_LOCALES ${CMAKE_BINARY_DIR}/wine-locales)
function(zemvo_wine_code_page test code_page)
  if(code_page STREQUAL "936")
    set(locale zh_CN.UTF-8)
  elseif(code_page STREQUAL "1252")
    set(locale en_US.UTF-8)
  else()
    message(FATAL_ERROR "zemvo_wine_code_page: no locale for code page ${code_page}")
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LOCPATH=${ZEMVO_WINE_LOCALES}"
               "LC_ALL=${locale}")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED zemvo_wine_locales)
endfunction()
