// The C++ wrapper with exceptions switched on: a failure throws zppa::Failure carrying the
// result's elements.  (The other file of this program uses the returning mode: the two
// live side by side.)
#define ZPPA_THROW_ON_FAILURE 1
#include <zppa/zppa.hpp>

#include <gtest/gtest.h>

#include "terminal.h"

namespace {

TEST(CppWrapperThrowing, AFailureThrowsWithTheResult) {
  planet_sim::Terminal terminal;
  planet_sim::Scenario declined;
  std::string error;
  ASSERT_TRUE(planet_sim::ParseScenario("decline:R:TC", declined, error)) << error;
  terminal.SetScenario(declined);
  terminal.Start();
  zppa::Terminal till("127.0.0.1", terminal.Port(), "hpp_test", {500, 2000, "S01", "1", "EUR"});
  try {
    (void)till.pay(zppa::Amount::parse("4.20"));
    FAIL() << "no exception";
  } catch (const zppa::Failure& f) {
    EXPECT_EQ(f.operation, "PAY");
    EXPECT_EQ(f.status, -1);
    EXPECT_EQ(f.error_text, "Rejected as cancelled on terminal");
    EXPECT_STREQ(f.what(), "PAY failed: Rejected as cancelled on terminal");
    EXPECT_FALSE(f.fields.at("RefundReference").empty());
  }
  // A success returns as in the other mode.
  EXPECT_TRUE(till.open().ok());
  EXPECT_GT(till.handle(), 0);
}

}  // namespace
