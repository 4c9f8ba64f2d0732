// The command-line host against the terminal simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"
#include "terminal.h"

namespace {

struct Outcome {
  std::string out;
  int rc;
};

std::string ZppaCommand(const std::string& aArgs) {
  using zp::test::CommandPath;
  return CommandPath(ZPPA_PATH) + " --lib " + CommandPath(ZPPA_LIBRARY_PATH) + " " + aArgs;
}

Outcome Zppa(const std::string& aArgs, const std::string& aStdin = "") {
  zp::test::TempDir dir;
  std::string cmd = ZppaCommand(aArgs) + " 2>&1";
  if (!aStdin.empty()) {
    std::ofstream(dir / "in") << aStdin;
    cmd += " < " + zp::test::CommandPath(dir / "in");
  }
  auto [out, rc] = zp::test::RunCommand(cmd);
  return Outcome{std::move(out), rc};
}

class ZppaHost : public ::testing::Test {
 protected:
  void SetUp() override { fTerminal.Start(); }
  std::string Port() {
    return " --port " + std::to_string(fTerminal.Port()) + " --log-id zppa_test ";
  }
  planet_sim::Terminal fTerminal;
};

TEST_F(ZppaHost, ChainedCommandsShareTheHandle) {
  const auto o = Zppa("open" + Port() +
                      "+ pay --amount 12.50 --tip 1 + void --amount 13.50 --key last + close");
  EXPECT_EQ(o.rc, 0) << o.out;
  EXPECT_NE(o.out.find("== OPEN: OK"), std::string::npos);
  EXPECT_NE(o.out.find("  Handle      : 1"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  PaymentAmount           : 13.5"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    | COPIA CLIENTE"), std::string::npos);
  EXPECT_NE(o.out.find("== CLOSE: OK"), std::string::npos);
  const auto requests = fTerminal.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Sale-Reversal"), std::string::npos);
}

TEST_F(ZppaHost, SessionFromStandardInputAndRawOutput) {
  const auto o = Zppa("--raw session" + Port(),
                      "open\npay --amount 2\n# a comment\nreprint --receipt LAST\ntotals\nclose\n");
  EXPECT_EQ(o.rc, 1) << o.out;  // totals is unsupported
  EXPECT_NE(o.out.find("<Handle>1</Handle>\r\n<Error>False</Error>"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("<ErrorText>Unsupported</ErrorText>"), std::string::npos);
  EXPECT_EQ(fTerminal.Requests().size(), 2u);
}

TEST_F(ZppaHost, RequestFromAFileAndVersion) {
  zp::test::TempDir dir;
  std::ofstream(dir / "req.xml")
      << "<Request><Driver>ZPPA_PLANET_10</Driver><Connection><Type>TCP</Type>"
         "<Address>127.0.0.1</Address><Port>"
      << fTerminal.Port() << "</Port></Connection><Payment><Amount>1</Amount></Payment></Request>";
  const auto o = Zppa("call PAY " + zp::test::CommandPath(dir / "req.xml"));
  EXPECT_EQ(o.rc, 0) << o.out;
  const auto v = Zppa("version");
  EXPECT_EQ(v.rc, 0);
  EXPECT_NE(v.out.find("== VERSION: Version 1.05 - "), std::string::npos) << v.out;
  EXPECT_EQ(Zppa("version --driver NOPE").rc, 1);
}

TEST_F(ZppaHost, UsageErrorsAndHelp) {
  EXPECT_EQ(Zppa("").rc, 2);
  EXPECT_EQ(Zppa("frobnicate").rc, 2);
  EXPECT_EQ(Zppa("pay").rc, 2);  // no amount
  EXPECT_EQ(Zppa("pay --amount").rc, 2);
  EXPECT_EQ(Zppa("void --amount 1").rc, 2);  // no key
  EXPECT_EQ(Zppa("open + + close").rc, 2);
  const auto help = Zppa("--help");
  EXPECT_EQ(help.rc, 0);
  EXPECT_NE(help.out.find("usage: zppa"), std::string::npos);
  for (const char* cmd : {"open", "pay", "refund", "void", "reprint", "verify", "dayclose",
                          "totals", "status", "version", "close", "call", "session"}) {
    const auto h = Zppa(std::string(cmd) + " --help");
    EXPECT_EQ(h.rc, 0) << cmd;
    EXPECT_NE(h.out.find(std::string("zppa ") + cmd), std::string::npos) << cmd << ": " << h.out;
  }
  const auto declined = Zppa("pay --amount 1 --port 1");
  EXPECT_EQ(declined.rc, 1);
  EXPECT_NE(declined.out.find("Unable to connect to TCP/IP device"), std::string::npos);
}

// A port outside 16 bits is refused, by the library when it reads the request and by the
// simulator for its --port; neither cuts it to its low bits (70001 would be 4465).
TEST(PortRange, RefusedByTheLibraryAndTheSimulator) {
  const auto pay = Zppa("pay --amount 1 --port 70001");
  EXPECT_EQ(pay.rc, 1);
  EXPECT_NE(pay.out.find("Connection Port 70001 is not valid"), std::string::npos) << pay.out;
#ifdef PLANET_TERMINAL_PATH  // the path of the simulator binary, where the build gives it
  for (const char* port : {"70001", "65536", "-1", "abc", "12x", ""}) {
    auto [out, rc] = zp::test::RunCommand(zp::test::CommandPath(PLANET_TERMINAL_PATH) +
                                          " --port '" + port + "' 2>&1");
    EXPECT_EQ(rc, 2) << port;
    EXPECT_NE(out.find("--port " + std::string(port) + " is not a valid port (0 to 65535)"),
              std::string::npos)
        << port << ": " << out;
  }
#endif
}

// Runs a command and returns what it printed on standard output.
std::string Capture(const std::string& aCommand) {
  return zp::test::RunCommand(aCommand).first;
}

// zppa's JSON read back by Python's json module: one document for one command, one line
// each for chained commands; texts with quotes, backslashes and line breaks survive.
TEST_F(ZppaHost, JsonOutputParsesForScripts) {
  const std::string reader =
      " | python3 -c 'import json, sys; d = json.load(sys.stdin); r = d[\"result\"]; "
      "print(d[\"operation\"], d[\"status\"], repr(d[\"error\"]), r[\"PaymentAmount\"], "
      "r[\"ReceiptText\"].splitlines()[0], len(r))' 2>&1";
  EXPECT_EQ(Capture(ZppaCommand("--json pay --amount 12.50 --tip 1" + Port()) + reader),
            "PAY 0 '' 13.5 Caff\u00e8 & Bar <Centro> 27\n");
  // A request value with a quote and a backslash comes back inside the error text.
  const std::string bad =
      Capture(ZppaCommand("--json pay --amount '1\"\\'" + Port()) +
              " | python3 -c 'import json, sys; d = json.load(sys.stdin); "
              "sys.stdout.write(str(d[\"status\"]) + \" \" + d[\"error\"])' 2>&1");
  EXPECT_EQ(bad.rfind("-1 Error in processing node Amount as currency.\r\n'1\"\\'", 0), 0u) << bad;
  const std::string lines =
      Capture(ZppaCommand("--json open" + Port() + "+ version + totals + close") +
              " | python3 -c 'import json, sys; [print(d[\"operation\"], d[\"status\"], "
              "d.get(\"version\", \"\")[:8]) for d in map(json.loads, sys.stdin)]' 2>&1");
  EXPECT_EQ(lines, "OPEN 0 \nVERSION 0 Version \nGETTOTALS -1 \nCLOSE 0 \n");
  EXPECT_EQ(Zppa("--json --raw status").rc, 2);
}

// While the terminal is slow to answer, zppa on a terminal says that it waits and for how
// long; the same command with its output piped prints nothing of the kind.
TEST_F(ZppaHost, WaitingIsShownOnATerminalOnly) {
  planet_sim::Scenario slow;
  std::string error;
  ASSERT_TRUE(planet_sim::ParseScenario("slow:900", slow, error)) << error;
  fTerminal.SetScenario(slow);
  const std::string onTty =
      Capture("script -qec '" + ZppaCommand("pay --amount 1" + Port()) + "' /dev/null");
  // The first reading comes after 0.3 s, then one each tenth (the exact ones vary with load).
  EXPECT_NE(onTty.find("\rPAY: waiting for the terminal... 0."), std::string::npos) << onTty;
  EXPECT_NE(onTty.find("\r\033[K== PAY: OK"), std::string::npos) << onTty;
  const auto piped = Zppa("pay --amount 1" + Port());
  EXPECT_EQ(piped.rc, 0);
  EXPECT_EQ(piped.out.find("waiting"), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.rfind("== PAY: OK (status 0)\n", 0), 0u) << piped.out;
}

// The simulator's --verbose output: each request as received, each frame as sent, and
// what the till answered, in order.
TEST(PlanetTerminalTrace, ShowsEachRequestAndAnswer) {
  std::mutex lock;
  std::vector<std::string> trace;
  planet_sim::Terminal terminal;
  terminal.SetTrace([&](const std::string& aEvent) {
    std::lock_guard<std::mutex> guard(lock);
    trace.push_back(aEvent);
  });
  planet_sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(planet_sim::ParseScenario("status:1", scenario, error)) << error;
  terminal.SetScenario(scenario);
  terminal.Start();
  const auto o = Zppa("pay --amount 3 --port " + std::to_string(terminal.Port()));
  terminal.Stop();
  EXPECT_EQ(o.rc, 0) << o.out;
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace[0].rfind("request <Request Type=\"EftSettlementEmv\"", 0), 0u) << trace[0];
  EXPECT_NE(trace[1].find("sent <Response Type=\"EftTerminalStatus\">"), std::string::npos);
  EXPECT_EQ(trace[2].rfind("ack ", 0), 0u) << trace[2];
  EXPECT_EQ(trace[3], "status-ack");
  EXPECT_EQ(trace[4].rfind("sent <Response Type=\"EftSettlementEmv\"", 0), 0u) << trace[4];
}

}  // namespace
