# What `cmake --install` puts in place: the library (under the file name hosts load,
# libZPPA_PLANET_10.so), the public header, zppa and planet-terminal, a pkg-config file
# and a CMake package configuration with the imported target
# ZPPA_PLANET_10::ZPPA_PLANET_10.  Then the packages CPack makes from it.
include(CMakePackageConfigHelpers)

# Three components, which the Debian packages follow: runtime (the library under its
# versioned SONAME), dev (the unversioned link, headers, pkg-config and CMake files) and
# tools (zppa, planet-terminal and their manual pages).  The Windows zip holds them all.
install(TARGETS ZPPA_PLANET_10 EXPORT ZPPA_PLANET_10Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)  # the DLL's import library
install(TARGETS zppa planet-terminal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/include/zppa/zppa.h ${PROJECT_SOURCE_DIR}/include/zppa/zppa.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zppa COMPONENT dev)

set(ZPPA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZPPA_PLANET_10)
install(EXPORT ZPPA_PLANET_10Targets NAMESPACE ZPPA_PLANET_10:: DESTINATION ${ZPPA_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZPPA_PLANET_10Config.cmake.in
  ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10Config.cmake INSTALL_DESTINATION ${ZPPA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZPPA_PLANET_10ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10Config.cmake
  ${PROJECT_BINARY_DIR}/ZPPA_PLANET_10ConfigVersion.cmake DESTINATION ${ZPPA_CMAKE_DIR}
  COMPONENT dev)

file(RELATIVE_PATH ZPPA_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZPPA_PC_PREFIX_FROM_PCDIR "${ZPPA_PC_PREFIX_FROM_PCDIR}")
# A consumer of the Windows DLL allocates and frees the OLE strings with oleaut32's
# SysAllocStringLen and SysFreeString (the DLL exports no allocator), so it links both.
if(WIN32)
  set(ZPPA_PC_SYSTEM_LIBS " -loleaut32")
else()
  set(ZPPA_PC_SYSTEM_LIBS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zppa_planet_10.pc.in
  ${PROJECT_BINARY_DIR}/zppa_planet_10.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zppa_planet_10.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# Packages.  The Windows build makes one zip: the DLL, zppa.exe and planet-terminal.exe in
# bin/, the import library, the headers in include/zppa/, the CMake and pkg-config files,
# and the README at the top (the DLL needs nothing but Windows' own DLLs).  Elsewhere three
# Debian packages (cmake/debian.cmake).
set(CPACK_PACKAGE_NAME zppa-planet-10)
set(CPACK_PACKAGE_VENDOR "ZPPA")
set(CPACK_PACKAGE_CONTACT "ZPPA maintainers <zppa@example.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Payment-terminal driver library for Planet EFT terminals")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT runtime)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_win32")
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()
include(CPack)
