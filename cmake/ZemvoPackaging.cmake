# Install rules and packages: a Debian package on Linux (the updater, zemvo-release and the
# documents), a .zip on Windows (the two programs and the documents).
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
install(FILES README.md DESTINATION ${zemvo_doc_dir})
install(DIRECTORY docs/ DESTINATION ${zemvo_doc_dir} FILES_MATCHING PATTERN "*.md"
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
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # The library packages come from the programs' own links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Shows the installed and the released version of the Zemvo player, downloads a new\n release with several connections, verifies its signature and starts it.\n zemvo-release is the publisher's tool: notice, check, fetch, sign and verify.")
endif()

include(CPack)
