# What `cmake --install` puts in place: the library (under the file name hosts load,
# libZPPA_PLANET_10.so), the public header, zppa and planet-terminal, a pkg-config file
# and a CMake package configuration with the imported target
# ZPPA_PLANET_10::ZPPA_PLANET_10.  Then the packages CPack makes from it.
include(CMakePackageConfigHelpers)

install(TARGETS ZPPA_PLANET_10 EXPORT ZPPA_PLANET_10Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})  # the DLL's import library on Windows
install(TARGETS zppa planet-terminal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zppa/zppa.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zppa)

set(ZPPA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZPPA_PLANET_10)
install(EXPORT ZPPA_PLANET_10Targets NAMESPACE ZPPA_PLANET_10:: DESTINATION ${ZPPA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZPPA_PLANET_10Config.cmake.in
  ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10Config.cmake INSTALL_DESTINATION ${ZPPA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZPPA_PLANET_10ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10Config.cmake
  ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10ConfigVersion.cmake DESTINATION ${ZPPA_CMAKE_DIR})

file(RELATIVE_PATH ZPPA_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZPPA_PC_PREFIX_FROM_PCDIR "${ZPPA_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zppa_planet_10.pc.in
  ${PROJECT_BINARY_DIR}/zppa_planet_10.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zppa_planet_10.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Packages.  The Debian package holds everything above; its dependencies on the runtime
# libraries (libc, libstdc++, pugixml ...) come from dpkg-shlibdeps.  The Windows build
# makes a zip instead: the DLL, zppa.exe and planet-terminal.exe in bin/, the header in
# include/zppa/, and the README at the top (the DLL needs nothing but Windows' own DLLs).
set(CPACK_PACKAGE_NAME zppa-planet-10)
set(CPACK_PACKAGE_VENDOR "ZPPA")
set(CPACK_PACKAGE_CONTACT "ZPPA maintainers <zppa@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Payment-terminal driver library for Planet EFT terminals")
set(CPACK_PACKAGE_DESCRIPTION
  "libZPPA_PLANET_10.so drives a Planet EFT terminal over TCP through nine exported operations (header zppa/zppa.h, pkg-config zppa_planet_10, CMake package ZPPA_PLANET_10), with the command-line host zppa and the terminal simulator planet-terminal.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_win32")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
