# Install rules and packages: a Debian package on Linux (the updater, zemvo-release and the
# documents), a .zip on Windows (the two programs, the documents, the copyright file and
# the changelog).
#   cmake --build --preset linux --target package      -> build/linux/zemvo-updater_*.deb
#   cmake --build --preset windows --target package    -> build/windows/zemvo-updater-*.zip
include(GNUInstallDirs)

if(ZEMVO_PLATFORM STREQUAL "windows")
  # Everything in one folder: the updater finds its downloads beside itself.
  set(zemvo_bin_dir .)
  set(zemvo_doc_dir doc)
else()
  set(zemvo_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(zemvo_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zemvo-updater)
endif()

install(TARGETS zemvo-updater zemvo-release RUNTIME DESTINATION ${zemvo_bin_dir})
# The documents keep the checkout's layout (README.md beside docs/), so that the README's
# links to docs/... work where it is installed.
install(FILES README.md DESTINATION ${zemvo_doc_dir})
install(DIRECTORY docs/ DESTINATION ${zemvo_doc_dir}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN "*.png")

set(CPACK_PACKAGE_NAME zemvo-updater)
set(CPACK_PACKAGE_VENDOR "${ZEMVO_VENDOR}")
set(CPACK_PACKAGE_CONTACT "Zemvo Software <updater@zemvo.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Self-update program of the Zemvo video player")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "zemvo-updater-${PROJECT_VERSION}-${ZEMVO_PLATFORM}")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(ZEMVO_PLATFORM STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Both programs are signed before they are packed when a key and a certificate are given
  # (here or in the environment at the package step); docs/signing.md.
  set(ZEMVO_SIGN_KEY "" CACHE FILEPATH
      "Signing key (PEM) for the packaged Windows programs; empty: the environment's ZEMVO_SIGN_KEY")
  set(ZEMVO_SIGN_CERT "" CACHE FILEPATH
      "Code-signing certificate (PEM, then its intermediates) for the packaged Windows programs; empty: the environment's ZEMVO_SIGN_CERT")
  set(CPACK_ZEMVO_SIGN_KEY "${ZEMVO_SIGN_KEY}")
  set(CPACK_ZEMVO_SIGN_CERT "${ZEMVO_SIGN_CERT}")
  set(CPACK_ZEMVO_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign_windows_programs.sh)
  set(CPACK_ZEMVO_PRODUCT "${ZEMVO_PRODUCT}")
  set(CPACK_ZEMVO_SIGNED_PROGRAMS zemvo-updater${CMAKE_EXECUTABLE_SUFFIX}
      zemvo-release${CMAKE_EXECUTABLE_SUFFIX})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZemvoSignPrograms.cmake)
  # The copyright file and the changelog, as the Debian package carries them, as text files
  # that Windows opens (a .txt name, CRLF line ends).
  foreach(document copyright changelog)
    set(source ${PROJECT_SOURCE_DIR}/packaging/${document})
    if(document STREQUAL "changelog")
      string(APPEND source .Debian)
    endif()
    file(READ ${source} zemvo_text)
    string(REPLACE "\n" "\r\n" zemvo_text "${zemvo_text}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/${document}.txt "${zemvo_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${document}.txt DESTINATION ${zemvo_doc_dir})
  endforeach()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # The library packages come from the programs' own links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description: lines of at most 80 characters (CPack indents each by one).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Shows the installed and the released version of the Zemvo player in a small
window, downloads a new release with several connections, verifies its
signature and starts it in place of the running player.
.
zemvo-release is the publisher's tool: it writes and checks the release
notice, and fetches, signs and verifies programs.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The packaged programs resolve every symbol at load time, so that the relocation table
  # can be made read-only before they run (Debian's bindnow hardening).
  set_property(TARGET zemvo-updater zemvo-release APPEND PROPERTY LINK_OPTIONS
               LINKER:-z,relro,-z,now)

  # The Debian changelog's top entry gives the package its version: the project's version
  # and the Debian revision after it.
  set(zemvo_debian ${PROJECT_SOURCE_DIR}/packaging)
  file(STRINGS ${zemvo_debian}/changelog.Debian zemvo_changelog_top LIMIT_COUNT 1)
  if(NOT zemvo_changelog_top MATCHES "^zemvo-updater \\(([^ ()]+)-([^- ()]+)\\) "
     OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog.Debian: the top entry is not zemvo-updater "
                        "(${PROJECT_VERSION}-REVISION): ${zemvo_changelog_top}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

  # The manual pages (with the version filled in) and the changelog, compressed as Debian
  # wants them: gzip -9n, without name or time, so that the same sources give the same bytes.
  set(zemvo_debian_out ${PROJECT_BINARY_DIR}/packaging)
  set(ZEMVO_VERSION ${PROJECT_VERSION})
  set(zemvo_compressed)
  foreach(page zemvo-updater.1 zemvo-release.1)
    configure_file(${zemvo_debian}/${page} ${zemvo_debian_out}/${page} @ONLY)
    list(APPEND zemvo_man_pages ${zemvo_debian_out}/${page}.gz)
  endforeach()
  configure_file(${zemvo_debian}/changelog.Debian ${zemvo_debian_out}/changelog.Debian COPYONLY)
  foreach(plain IN LISTS zemvo_man_pages ITEMS ${zemvo_debian_out}/changelog.Debian.gz)
    string(REGEX REPLACE "\\.gz$" "" source ${plain})
    add_custom_command(OUTPUT ${plain} COMMAND gzip -9n -c ${source} > ${plain}
                       DEPENDS ${source} VERBATIM)
    list(APPEND zemvo_compressed ${plain})
  endforeach()
  add_custom_target(zemvo_debian_documents ALL DEPENDS ${zemvo_compressed})

  install(FILES ${zemvo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${zemvo_debian}/copyright ${zemvo_debian_out}/changelog.Debian.gz
          DESTINATION ${zemvo_doc_dir})
  install(FILES ${zemvo_debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME zemvo-updater)
endif()

include(CPack)
