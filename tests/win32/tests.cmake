# The Windows build's tests, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a Wine
# prefix of their own that the first test makes fresh in the build folder.  Each suite is
# one Windows process (starting a process under Wine costs far more than on Linux, so the
# cases are not registered one by one).  What needs Linux servers or POSIX behaviour is left
# to the Linux builds; the reasons are given below.
set(ZPPA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
find_program(ZPPA_WINEBOOT NAMES wineboot REQUIRED)
find_program(ZPPA_WINESERVER NAMES wineserver REQUIRED)

# The prefix, made once per test run with its server and desktop process (see the
# script), and its server stopped at the end.
enable_language(C)
add_executable(desktop_keeper win32/desktop_keeper.c)
target_link_libraries(desktop_keeper PRIVATE user32)
add_test(NAME wine_prefix COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/wine_prefix.sh
  ${ZPPA_WINE_PREFIX} $<TARGET_FILE:desktop_keeper>)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine_stop COMMAND sh -c "WINEPREFIX=\"$0\" \"$1\" -k || true"
  ${ZPPA_WINE_PREFIX} ${ZPPA_WINESERVER})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# Unit tests.  Left to the Linux builds: the pseudo-terminal termios checks (POSIX
# serial).  The application-object tests start app_probe.exe through cmd.exe.
file(GLOB ZPPA_UNIT_TESTS CONFIGURE_DEPENDS base/*.cpp app/*.cpp xml/*.cpp receipt/*.cpp
  log/*.cpp io/connection_test.cpp io/io_handler_test.cpp io/spool_page_test.cpp payment/*.cpp
  interface/*.cpp planet/*.cpp)
add_executable(unit_tests ${ZPPA_UNIT_TESTS} support/test_main.cpp
  $<TARGET_OBJECTS:zppa_resources>)
target_link_libraries(unit_tests PRIVATE zppa_core planet_terminal_lib GTest::gtest GTest::gmock)
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(app_probe support/app_probe.cpp $<TARGET_OBJECTS:zppa_resources>)
target_link_libraries(app_probe PRIVATE zppa_core)
add_dependencies(unit_tests ZPPA_PLANET_10 app_probe)
target_compile_definitions(unit_tests PRIVATE ZPPA_LIBRARY_PATH="$<TARGET_FILE:ZPPA_PLANET_10>"
  APP_PROBE_PATH="$<TARGET_FILE:app_probe>")
# Cases left to the Linux builds, with the reason:
#  - they switch the regional settings inside the process through LC_ALL and setlocale;
#    Windows takes the user's locale at process start (the end-to-end test checks that the
#    short date follows it);
set(ZPPA_WINDOWS_SKIP_LOCALE Currency.IgnoresRegionalSettings DateTime.RegionalSettings*
  DateTime.ShortDateFollowsRegionalOrderAndSeparator IOHandler.CustomErrorAndHelpers
  PlanetMessages.PaymentResponses PlanetMessages.RefundsReversalsAndAmounts
  Readers.AmountsIgnoreTheDecimalComma Wrappers.DeviceBasePresetsAndTransportError
  Wrappers.DriverFailuresAndValues Wrappers.VersionLooksTheDriverUpExactly
  Application.ReleaseInformationFromTheStringTable
  Application.NumbersInMessagesUseTheRegionalSeparators)
#  - their expected paths are written with '/';
set(ZPPA_WINDOWS_SKIP_PATHS Helpers.ExecutablePlaceAndName Helpers.JoinPath
  LogWriter.FileNamesAndDirectories LogWriter.LineLayoutEncodingAndLineEnds)
#  - PWG raster is the page form of CUPS queues; the component tests load Linux libraries
#    (libc.so.6) and rely on the factory-only registry of POSIX; the case-mapping locale
#    object freed at unload is POSIX's (Windows maps case through the system, holding none);
#  - host processes of the application tests: the other user is started with setpriv
#    (Linux), and " < > | cannot be part of a Windows folder name;
#  - the DLL's load work waits for the first call (see platform/library_entry.h): a load
#    alone creates no LogFiles.
set(ZPPA_WINDOWS_SKIP_POSIX SpoolCanvas.PwgRasterCarriesThePageExactly ComponentTransports.*
  ComponentTransportsLoaded.* HostBounds.UnloadFreesTheCaseMappingLocale
  ApplicationProcess.SingleInstanceAcrossUsers ApplicationProcess.HostInAFolderWithQuotesAndBarsWorks
  ApplicationProcess.LoadingTheLibraryCreatesOnlyLogFiles)
list(JOIN ZPPA_WINDOWS_SKIP_LOCALE ":" ZPPA_SKIP1)
list(JOIN ZPPA_WINDOWS_SKIP_PATHS ":" ZPPA_SKIP2)
list(JOIN ZPPA_WINDOWS_SKIP_POSIX ":" ZPPA_SKIP3)
add_test(NAME unit_tests COMMAND unit_tests --gtest_brief=1
  "--gtest_filter=-${ZPPA_SKIP1}:${ZPPA_SKIP2}:${ZPPA_SKIP3}")

# System tests: the TCP transport against its scripted peer on loopback, the library
# transport loading a module of its own and the system's C library.  Left out: HTTP, the
# spooler and OPOS (their own Windows tests: OPOS against the registered COM control),
# serial (the pseudo-terminal pair is POSIX; serial_wine covers COM ports).
add_executable(system_tests io/io_handler_tcp_test.cpp io/io_handler_dll_test.cpp
  support/test_main.cpp)
target_link_libraries(system_tests PRIVATE zppa_core GTest::gtest GTest::gmock)
target_include_directories(system_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_library(zppa_test_module MODULE support/test_module.cpp)
add_dependencies(system_tests zppa_test_module)
target_compile_definitions(system_tests PRIVATE
  ZPPA_TEST_MODULE_PATH="$<TARGET_FILE:zppa_test_module>" WIN32_LEAN_AND_MEAN NOMINMAX)
add_test(NAME system_tests COMMAND system_tests --gtest_brief=1)

# End-to-end tests: the DLL loaded with LoadLibraryW against the terminal simulator, which
# runs in the test process as on Linux (a thread on a loopback port); zppa.exe started
# through cmd.exe.  Left out: the serial end-to-end file (pseudo-terminal pair).
add_executable(e2e_tests e2e/planet_e2e_test.cpp e2e/wellformed_e2e_test.cpp e2e/zppa_test.cpp
  support/test_main.cpp)
target_link_libraries(e2e_tests PRIVATE zppa_core planet_terminal_lib GTest::gtest GTest::gmock)
target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(e2e_tests PRIVATE ZPPA_LIBRARY_PATH="$<TARGET_FILE:ZPPA_PLANET_10>"
  ZPPA_PATH="$<TARGET_FILE:zppa>")
add_dependencies(e2e_tests ZPPA_PLANET_10 zppa)
# Cases left to the Linux builds, with the reason:
#  - they pipe zppa into python3 with POSIX shell quoting, and give zppa a terminal through
#    script(1), both Linux programs;
#  - they unload the library with a device open and expect the device closed, or load it
#    again and expect a fresh library: the DLL stays loaded while a device is open (its
#    STOP line is written when the process ends), so the handles keep counting.  The
#    Delphi-style till below unloads and reloads after closing its devices.
set(ZPPA_WINDOWS_SKIP_E2E ZppaHost.JsonOutputParsesForScripts
  ZppaHost.WaitingIsShownOnATerminalOnly PlanetEndToEnd.StatusIsSixteenBitsAndUnloadClosesDevices
  PlanetEndToEnd.LastSaleSurvivesARestart)
list(JOIN ZPPA_WINDOWS_SKIP_E2E ":" ZPPA_SKIP_E2E)
# The first session of a till expects the first handle of a freshly loaded library: it
# runs in a process of its own, the rest of the suite in another.
set(ZPPA_E2E_FIRST_LOAD PlanetEndToEnd.ADayAtTheTill)
add_test(NAME e2e_first_load COMMAND e2e_tests --gtest_brief=1
  "--gtest_filter=${ZPPA_E2E_FIRST_LOAD}")
add_test(NAME e2e_tests COMMAND e2e_tests --gtest_brief=1
  "--gtest_filter=-${ZPPA_SKIP_E2E}:${ZPPA_E2E_FIRST_LOAD}")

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
# The public header as strict C against the DLL's import library and oleaut32's strings;
# it runs beside the DLL, which the loader finds in the current folder.
enable_language(C)
add_executable(header_c_test header/zppa_header_test.c)
set_target_properties(header_c_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(header_c_test PRIVATE ZPPA_PLANET_10 oleaut32)
add_test(NAME header_c_test COMMAND header_c_test
  WORKING_DIRECTORY $<TARGET_FILE_DIR:ZPPA_PLANET_10>)

# The export table: exactly the nine undecorated names.
add_test(NAME dll_exports COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_exports.sh
  ${CMAKE_OBJDUMP} $<TARGET_FILE:ZPPA_PLANET_10>)

# End to end: zppa.exe loads the DLL under Wine and drives the terminal simulator, built
# for Linux and running natively on loopback (the release build's planet-terminal).
set(ZPPA_NATIVE_TERMINAL ${PROJECT_SOURCE_DIR}/build/release/planet-terminal CACHE FILEPATH
  "The Linux build of planet-terminal that the Windows end-to-end test talks to")
add_test(NAME e2e_zppa COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/e2e_zppa.sh
  ${ZPPA_NATIVE_TERMINAL} $<TARGET_FILE:zppa> $<TARGET_FILE:ZPPA_PLANET_10>)
# It also starts Windows processes under en_US.  Wine writes a process's locale into the
# prefix's user settings (Control Panel\International) when the process starts, and reads
# the short date from there: a test starting under en_GB meanwhile would switch the
# en_US process to the British date.  So nothing else runs beside this one.
set_tests_properties(e2e_zppa PROPERTIES RUN_SERIAL TRUE)
add_dependencies(unit_tests zppa)

# The Delphi-style till: two Free Pascal programs in Delphi mode, built for i386-win32, that
# declare the exports as a Delphi till does (WideString, stdcall, SmallInt) and call them
# against the native terminal simulator: till.exe imports them statically, till_reload.exe
# loads and frees the library.  The compiler and its Windows units come from
# cmake/win32/build-fpc.sh, which ./dev runs.
set(ZPPA_FPC_DIR ${PROJECT_SOURCE_DIR}/build/win32-deps/fpc CACHE PATH
  "The Free Pascal compiler for i386 and its Windows units (cmake/win32/build-fpc.sh)")
find_program(ZPPA_PPC386 NAMES ppc386 PATHS ${ZPPA_FPC_DIR} NO_DEFAULT_PATH REQUIRED)
set(ZPPA_TILL_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/win32/till)
set(ZPPA_TILLS)
foreach(till till till_reload)
  set(units ${CMAKE_CURRENT_BINARY_DIR}/pascal/${till})
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${till}.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${units}
    COMMAND ${ZPPA_PPC386} -n -Twin32 -Pi386 -O2 -Sew -Fu${ZPPA_FPC_DIR}/units/i386-win32
      -FU${units} -FE${CMAKE_CURRENT_BINARY_DIR} ${ZPPA_TILL_SOURCE}/${till}.dpr
    DEPENDS ${ZPPA_TILL_SOURCE}/${till}.dpr ${ZPPA_TILL_SOURCE}/TillSupport.pas
    COMMENT "Building ${till}.exe with Free Pascal" VERBATIM)
  list(APPEND ZPPA_TILLS ${CMAKE_CURRENT_BINARY_DIR}/${till}.exe)
endforeach()
# The Pascal example host of examples/ (a sale, a declined sale, recovery by Reference),
# built the same way and run by the examples' own check against the native simulator.
set(ZPPA_PASCAL_EXAMPLE ${CMAKE_CURRENT_BINARY_DIR}/example_till_pascal/till.exe)
add_custom_command(OUTPUT ${ZPPA_PASCAL_EXAMPLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/example_till_pascal
  COMMAND ${ZPPA_PPC386} -n -Twin32 -Pi386 -O2 -Sew -Fu${ZPPA_FPC_DIR}/units/i386-win32
    -FU${CMAKE_CURRENT_BINARY_DIR}/example_till_pascal
    -FE${CMAKE_CURRENT_BINARY_DIR}/example_till_pascal ${PROJECT_SOURCE_DIR}/examples/pascal/till.dpr
  DEPENDS ${PROJECT_SOURCE_DIR}/examples/pascal/till.dpr
  COMMENT "Building the Pascal example with Free Pascal" VERBATIM)
add_custom_target(delphi_till_programs ALL DEPENDS ${ZPPA_TILLS} ${ZPPA_PASCAL_EXAMPLE})
add_test(NAME example_pascal COMMAND ${PROJECT_SOURCE_DIR}/examples/run.sh
  ${ZPPA_NATIVE_TERMINAL} sh ${PROJECT_SOURCE_DIR}/examples/pascal/run_wine.sh
  $<TARGET_FILE:ZPPA_PLANET_10> ${ZPPA_PASCAL_EXAMPLE})
add_test(NAME delphi_till COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/delphi_till.sh
  ${ZPPA_NATIVE_TERMINAL} $<TARGET_FILE:ZPPA_PLANET_10> ${ZPPA_TILLS})

get_property(ZPPA_WINDOWS_TESTS DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM ZPPA_WINDOWS_TESTS wine_prefix wine_stop)
set_tests_properties(${ZPPA_WINDOWS_TESTS} PROPERTIES FIXTURES_REQUIRED wine
  ENVIRONMENT "WINEPREFIX=${ZPPA_WINE_PREFIX};WINEDEBUG=-all;LANG=en_GB.UTF-8;LC_ALL=en_GB.UTF-8")
# A crash under Wine starts its debugger, which may end the process with status 0.
set_tests_properties(unit_tests windows_checks serial_wine http_wine spool_wine e2e_zppa
  system_tests e2e_tests e2e_first_load delphi_till example_pascal PROPERTIES FAIL_REGULAR_EXPRESSION
  "Unhandled exception|Unhandled page fault|\\[  FAILED  \\]")
set_tests_properties(unit_tests windows_checks serial_wine header_c_test PROPERTIES LABELS unit)
set_tests_properties(system_tests http_wine PROPERTIES LABELS system)
set_tests_properties(dll_exports e2e_zppa e2e_tests e2e_first_load delphi_till example_pascal
  PROPERTIES LABELS e2e)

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
