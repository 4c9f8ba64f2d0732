# The Debian packages, one per install component:
#   libzppa-planet-10-1     the library, libZPPA_PLANET_10.so.1 (the name follows the SONAME)
#   libzppa-planet-10-dev   the link libZPPA_PLANET_10.so, the headers, pkg-config, CMake
#   zppa-tools              zppa and planet-terminal with their manual pages
# Each carries its copyright file and compressed changelogs in /usr/share/doc/<package>/;
# binaries are stripped; the runtime package has a shlibs file and the ldconfig trigger.
set(ZPPA_DEB_RELEASE 1)
set(ZPPA_DEB_VERSION "${PROJECT_VERSION}-${ZPPA_DEB_RELEASE}")
set(ZPPA_DEB_RUNTIME libzppa-planet-10-1)
set(ZPPA_DEB_DEV libzppa-planet-10-dev)
set(ZPPA_DEB_TOOLS zppa-tools)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZPPA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE zppa-planet-10)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZPPA_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # only the runtime package holds a library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The ldconfig cache is refreshed by the trigger; the scripts calling ldconfig that CPack
# writes are taken out of the package once it is made.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop-ldconfig-scripts.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "payment-terminal driver library for Planet EFT terminals
libZPPA_PLANET_10 drives a Planet EFT terminal over TCP through nine exported
operations (OPEN, CLOSE, PAY, REPRINT, GETSTATUS, DAYCLOSE, GETTOTALS,
VERIFYTRAN, VERSION) that take an XML request and answer with an XML result
fragment.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZPPA_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZPPA_DEB_RUNTIME} (= ${ZPPA_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "payment-terminal driver library for Planet EFT terminals - development files
libZPPA_PLANET_10 drives a Planet EFT terminal over TCP through nine exported
operations that take an XML request and answer with an XML result fragment.

This package holds the C header zppa/zppa.h, the C++ wrapper zppa/zppa.hpp,
the link libZPPA_PLANET_10.so, the pkg-config file zppa_planet_10 and the
CMake package ZPPA_PLANET_10.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZPPA_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZPPA_DEB_RUNTIME} (= ${ZPPA_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "command-line host and terminal simulator for libZPPA_PLANET_10
zppa drives a Planet EFT terminal through libZPPA_PLANET_10 the way a
point-of-sale application does: sales, refunds, reversals, reprints, checks
and the shift close, printed readably or as JSON.

planet-terminal simulates a Planet terminal on the loopback interface, with
approvals, declines and the faults of a lost answer, for trying a host out.")

# Per package: copyright, the Debian changelog and the project's own changelog, both
# compressed as Debian wants them (gzip -9n, reproducible).
set(ZPPA_DEB_DOC_OUT ${PROJECT_BINARY_DIR}/debian-doc)
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  set(ZPPA_DEB_PACKAGE ${ZPPA_DEB_${upper}})
  set(out ${ZPPA_DEB_DOC_OUT}/${component})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${out}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${out}/changelog.Debian.gz ${out}/changelog.gz
    COMMAND gzip -9nc ${out}/changelog.Debian > ${out}/changelog.Debian.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/CHANGELOG.md > ${out}/changelog.gz
    DEPENDS ${out}/changelog.Debian ${PROJECT_SOURCE_DIR}/docs/CHANGELOG.md VERBATIM)
  list(APPEND ZPPA_DEB_DOC_FILES ${out}/changelog.Debian.gz ${out}/changelog.gz)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${out}/changelog.Debian.gz
    ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZPPA_DEB_PACKAGE}
    COMPONENT ${component})
  # The packages are not uploaded to Debian, so their first changelog entry closes no
  # ITP bug; lintian is told so (the only tag overridden).
  file(WRITE ${out}/lintian-overrides
    "${ZPPA_DEB_PACKAGE}: initial-upload-closes-no-bugs\n")
  install(FILES ${out}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${ZPPA_DEB_PACKAGE} COMPONENT ${component})
endforeach()

# Manual pages of the tools, compressed the same way.
foreach(page zppa/zppa.1 planet-terminal/planet-terminal.1)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${ZPPA_DEB_DOC_OUT}/man/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZPPA_DEB_DOC_OUT}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/tools/${page} > ${ZPPA_DEB_DOC_OUT}/man/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/${page} VERBATIM)
  list(APPEND ZPPA_DEB_DOC_FILES ${ZPPA_DEB_DOC_OUT}/man/${name}.gz)
  install(FILES ${ZPPA_DEB_DOC_OUT}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tools)
endforeach()
add_custom_target(zppa_debian_docs ALL DEPENDS ${ZPPA_DEB_DOC_FILES})
