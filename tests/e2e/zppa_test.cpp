// The command-line host against the terminal simulator.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"
#include "terminal.h"

namespace {

struct Outcome {
  std::string out;
  int rc;
};

Outcome Zppa(const std::string& aArgs, const std::string& aStdin = "") {
  zp::test::TempDir dir;
  std::string cmd = std::string(ZPPA_PATH) + " --lib " + ZPPA_LIBRARY_PATH + " " + aArgs + " 2>&1";
  if (!aStdin.empty()) {
    std::ofstream(dir / "in") << aStdin;
    cmd += " < " + dir / "in";
  }
  Outcome o{"", -1};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
    o.out += buf;
  const int status = pclose(p);
  o.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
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
  const auto o = Zppa("call PAY " + dir / "req.xml");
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

}  // namespace
