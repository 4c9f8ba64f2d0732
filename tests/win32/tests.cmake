# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a Wine
# prefix of their own that the first test makes fresh in the build folder.  Each suite is
# one Windows process (starting a process under Wine costs far more than on Linux, so the
# cases are not registered one by one).  What needs Linux servers or POSIX behaviour is left
# to the Linux builds; the reasons are given below.
set(ZPPA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
find_program(ZPPA_WINEBOOT NAMES wineboot REQUIRED)
find_program(ZPPA_WINESERVER NAMES wineserver REQUIRED)

# The prefix, made once per test run, and its server stopped at the end.
add_test(NAME wine_prefix COMMAND sh -c
  "rm -rf \"$0\" && WINEPREFIX=\"$0\" WINEDEBUG=-all \"$1\" -i >/dev/null 2>&1 && WINEPREFIX=\"$0\" \"$2\" -w"
  ${ZPPA_WINE_PREFIX} ${ZPPA_WINEBOOT} ${ZPPA_WINESERVER})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine_stop COMMAND sh -c "WINEPREFIX=\"$0\" \"$1\" -k || true"
  ${ZPPA_WINE_PREFIX} ${ZPPA_WINESERVER})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# Unit tests.  Left to the Linux builds: the pseudo-terminal termios checks (POSIX
# serial) and the application-object tests that start child processes with fork.
file(GLOB ZPPA_UNIT_TESTS CONFIGURE_DEPENDS base/*.cpp xml/*.cpp receipt/*.cpp log/*.cpp
  io/connection_test.cpp io/io_handler_test.cpp io/spool_page_test.cpp payment/*.cpp
  interface/*.cpp planet/*.cpp)
add_executable(unit_tests ${ZPPA_UNIT_TESTS} support/test_main.cpp
  $<TARGET_OBJECTS:zppa_resources>)
target_link_libraries(unit_tests PRIVATE zppa_core planet_terminal_lib GTest::gtest GTest::gmock)
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(unit_tests ZPPA_PLANET_10)
target_compile_definitions(unit_tests PRIVATE ZPPA_LIBRARY_PATH="$<TARGET_FILE:ZPPA_PLANET_10>")
# Cases left to the Linux builds, with the reason:
#  - they switch the regional settings inside the process through LC_ALL and setlocale;
#    Windows takes the user's locale at process start (the end-to-end test checks that the
#    short date follows it);
set(ZPPA_WINDOWS_SKIP_LOCALE Currency.IgnoresRegionalSettings DateTime.RegionalSettings*
  DateTime.ShortDateFollowsRegionalOrderAndSeparator IOHandler.CustomErrorAndHelpers
  PlanetMessages.PaymentResponses PlanetMessages.RefundsReversalsAndAmounts
  Readers.AmountsIgnoreTheDecimalComma Wrappers.DeviceBasePresetsAndTransportError
  Wrappers.DriverFailuresAndValues Wrappers.VersionLooksTheDriverUpExactly)
#  - their expected paths are written with '/';
set(ZPPA_WINDOWS_SKIP_PATHS Helpers.ExecutablePlaceAndName Helpers.JoinPath
  LogWriter.FileNamesAndDirectories LogWriter.LineLayoutEncodingAndLineEnds)
#  - PWG raster is the page form of CUPS queues; the component tests load Linux libraries
#    (libc.so.6) and rely on the factory-only registry of POSIX; the case-mapping locale
#    object freed at unload is POSIX's (Windows maps case through the system, holding none).
set(ZPPA_WINDOWS_SKIP_POSIX SpoolCanvas.PwgRasterCarriesThePageExactly ComponentTransports.*
  ComponentTransportsLoaded.* HostBounds.UnloadFreesTheCaseMappingLocale)
list(JOIN ZPPA_WINDOWS_SKIP_LOCALE ":" ZPPA_SKIP1)
list(JOIN ZPPA_WINDOWS_SKIP_PATHS ":" ZPPA_SKIP2)
list(JOIN ZPPA_WINDOWS_SKIP_POSIX ":" ZPPA_SKIP3)
add_test(NAME unit_tests COMMAND unit_tests --gtest_brief=1
  "--gtest_filter=-${ZPPA_SKIP1}:${ZPPA_SKIP2}:${ZPPA_SKIP3}")

# What only Windows shows: the log file's share mode, the named mutex across two
# processes, the string table and version resource read from the DLL file.
add_executable(windows_checks win32/windows_checks_test.cpp win32/spool_wine_test.cpp)
target_link_libraries(windows_checks PRIVATE zppa_core GTest::gtest version)
target_include_directories(windows_checks PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(windows_checks PRIVATE ZPPA_LIBRARY_PATH="$<TARGET_FILE:ZPPA_PLANET_10>"
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
add_dependencies(windows_checks ZPPA_PLANET_10)
add_test(NAME windows_checks COMMAND windows_checks --gtest_brief=1
  --gtest_filter=-SerialPort.*:Spooler.*)
# The serial port: COM<n> of the prefix linked to a pseudo-terminal with an echoing peer.
add_test(NAME serial_wine COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/serial_wine.sh
  $<TARGET_FILE:windows_checks>)

# The HTTP transport (WinHTTP) against a real lighttpd started natively on Linux on
# loopback by the wrapper script, which passes its folder and ports to the Windows process.
add_executable(http_tests io/io_handler_http_test.cpp support/test_main.cpp)
target_link_libraries(http_tests PRIVATE zppa_core GTest::gtest)
target_include_directories(http_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# Every case runs; where WinHTTP words a failure otherwise than libcurl, the case's
# expectation says so in the test file.
add_test(NAME http_wine COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/http_wine.sh
  $<TARGET_FILE:http_tests> --gtest_brief=1)
# The spooler: Wine's winspool reaches a CUPS server of the test's own (its 32-bit libcups,
# pointed there by CUPS_SERVER) whose queues send every job to a socket the script keeps.
find_program(ZPPA_PYTHON3 NAMES python3 REQUIRED)
add_test(NAME spool_wine COMMAND ${ZPPA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/win32/spool_wine.py
  $<TARGET_FILE:windows_checks> --gtest_brief=1 --gtest_filter=Spooler.*)

# The export table: exactly the nine undecorated names.
add_test(NAME dll_exports COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_exports.sh
  ${CMAKE_OBJDUMP} $<TARGET_FILE:ZPPA_PLANET_10>)

# End to end: zppa.exe loads the DLL under Wine and drives the terminal simulator, built
# for Linux and running natively on loopback (the release build's planet-terminal).
set(ZPPA_NATIVE_TERMINAL ${PROJECT_SOURCE_DIR}/build/release/planet-terminal CACHE FILEPATH
  "The Linux build of planet-terminal that the Windows end-to-end test talks to")
add_test(NAME e2e_zppa COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/e2e_zppa.sh
  ${ZPPA_NATIVE_TERMINAL} $<TARGET_FILE:zppa> $<TARGET_FILE:ZPPA_PLANET_10>)
add_dependencies(unit_tests zppa)

get_property(ZPPA_WINDOWS_TESTS DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM ZPPA_WINDOWS_TESTS wine_prefix wine_stop)
set_tests_properties(${ZPPA_WINDOWS_TESTS} PROPERTIES FIXTURES_REQUIRED wine
  ENVIRONMENT "WINEPREFIX=${ZPPA_WINE_PREFIX};WINEDEBUG=-all;LANG=en_GB.UTF-8;LC_ALL=en_GB.UTF-8")
# A crash under Wine starts its debugger, which may end the process with status 0.
set_tests_properties(unit_tests windows_checks serial_wine http_wine spool_wine e2e_zppa
  PROPERTIES FAIL_REGULAR_EXPRESSION
  "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
set_tests_properties(unit_tests windows_checks serial_wine PROPERTIES LABELS unit)
set_tests_properties(dll_exports e2e_zppa PROPERTIES LABELS e2e)
set_tests_properties(http_wine PROPERTIES LABELS system)

# The zip an integrator on Windows receives (CPack from this build tree).
add_test(NAME windows_zip COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/zip_test.sh
  ${CMAKE_BINARY_DIR})
set_tests_properties(windows_zip spool_wine PROPERTIES LABELS system)

# The fiscal-printer control as Windows provides it: a scripted control built here as an
# in-process COM server, registered with regsvr32 in the prefix (and unregistered at the
# end), then the OPOS transport's suite and the control's checks through the components
# service and the exports, in one Windows process.
add_library(zppa_opos_control MODULE win32/opos_control/opos_control.cpp
  win32/opos_control/opos_control.def)
set_target_properties(zppa_opos_control PROPERTIES PREFIX "")
target_compile_definitions(zppa_opos_control PRIVATE UNICODE _UNICODE NOMINMAX)
target_link_libraries(zppa_opos_control PRIVATE ole32 oleaut32 advapi32 uuid)
find_program(ZPPA_WINEPATH NAMES winepath REQUIRED)
add_test(NAME opos_register COMMAND sh -c
  "\"$0\" regsvr32 /s \"$(\"$1\" -w \"$2\")\"" ${ZPPA_WINE} ${ZPPA_WINEPATH}
  $<TARGET_FILE:zppa_opos_control>)
add_test(NAME opos_unregister COMMAND sh -c
  "\"$0\" regsvr32 /s /u \"$(\"$1\" -w \"$2\")\"" ${ZPPA_WINE} ${ZPPA_WINEPATH}
  $<TARGET_FILE:zppa_opos_control>)
set_tests_properties(opos_register PROPERTIES FIXTURES_SETUP opos_control)
set_tests_properties(opos_unregister PROPERTIES FIXTURES_CLEANUP opos_control)

add_executable(opos_tests io/io_handler_opos_test.cpp win32/opos_control_test.cpp
  support/test_main.cpp $<TARGET_OBJECTS:zppa_resources>)
target_link_libraries(opos_tests PRIVATE zppa_core GTest::gtest)
target_include_directories(opos_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(opos_tests PRIVATE ZPPA_OPOS_COM_SERVER
  ZPPA_LIBRARY_PATH="$<TARGET_FILE:ZPPA_PLANET_10>"
  ZPPA_OPOS_CONTROL_PATH="$<TARGET_FILE:zppa_opos_control>" UNICODE _UNICODE
  WIN32_LEAN_AND_MEAN NOMINMAX)
add_dependencies(opos_tests ZPPA_PLANET_10 zppa_opos_control)
# Left to the Linux builds: the construction that fails for want of the control (here the
# control is registered).
add_test(NAME opos_tests COMMAND opos_tests --gtest_brief=1
  --gtest_filter=-OposTransportCreate.*)
set_tests_properties(opos_register opos_unregister opos_tests PROPERTIES
  ENVIRONMENT "WINEPREFIX=${ZPPA_WINE_PREFIX};WINEDEBUG=-all;LANG=en_GB.UTF-8;LC_ALL=en_GB.UTF-8")
set_tests_properties(opos_register opos_unregister PROPERTIES FIXTURES_REQUIRED wine)
set_tests_properties(opos_tests PROPERTIES FIXTURES_REQUIRED "wine;opos_control" LABELS unit
  FAIL_REGULAR_EXPRESSION "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
