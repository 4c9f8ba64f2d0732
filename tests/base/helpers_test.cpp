/*
 * Checks small text and process helpers. ExtractField picks numbered fields from separated text.
 * Command lines are split by Windows quoting rules, and switches are looked up in the resulting
 * list. Other helpers take the directory and base name from a path, find the running executable's
 * name and directory, and join path parts while rejecting control characters.
 */
#include "base/helpers.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "platform/process.h"

namespace zp {
namespace {

// toEnd returns everything from the start of the chosen field to the end of the text, including
// later separators.
struct FieldCase {
  const char* text;
  int index;
  char sep;
  bool toEnd;
  const char* expected;
};

// Fields are numbered from 1. An index past the last field, or 0, gives an empty string. Index -1
// with toEnd gives the whole text, and text with no separator is field 1.
TEST(Helpers, ExtractField) {
  const FieldCase cases[] = {
      {"a;b;c", 2, ';', false, "b"},    {"a;b;c", 2, ';', true, "b;c"},
      {"a;b;c", 4, ';', false, ""},     {"a;b;c", 3, ';', false, "c"},
      {"abc", 1, ';', false, "abc"},    {"KEY=x=y", 1, '=', false, "KEY"},
      {"KEY=x=y", 2, '=', true, "x=y"}, {"KEY=x=y", 2, '=', false, "x"},
      {";b", 1, ';', false, ""},        {";b", 2, ';', false, "b"},
      {"a;b", 1, ';', true, "a;b"},     {"a;b", 0, ';', false, ""},
      {"a;b", -1, ';', true, "a;b"},    {"", 1, ';', false, ""},
      {"a;;c", 2, ';', false, ""},      {"1209143005", 2, ';', false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractField(c.text, c.index, c.sep, c.toEnd), c.expected)
        << c.text << " #" << c.index << (c.toEnd ? " to end" : "");
}

// Quotes group spaces and are dropped, even in the middle of a word, so x"y z"w becomes "xy zw". A
// lone pair of quotes yields one empty argument, but blanks alone yield none.
TEST(Helpers, SplitsCommandLineTheWindowsWay) {
  EXPECT_EQ(platform::SplitCommandLine(R"(  /Debug:3 "/TEST=a b"  x"y z"w )"),
            (std::vector<std::string>{"/Debug:3", "/TEST=a b", "xy zw"}));
  EXPECT_TRUE(platform::SplitCommandLine("   ").empty());
  EXPECT_EQ(platform::SplitCommandLine("\"\""), (std::vector<std::string>{""}));
}

// Names match without regard to case. The name must end at ':', '=' or the end of the parameter,
// so "/DEBUGGER" does not match "/DEBUG". false returns the value after the separator, which is
// empty for a bare switch; true returns the whole parameter.
TEST(Helpers, CommandLineSwitches) {
  const std::vector<std::string> params = {"/Debug:3", "/TEST=a b", "/DEBUGGER", "/Batch=1"};
  EXPECT_EQ(GetCommandLineSwitch("/DEBUG", false, params), "3");
  EXPECT_EQ(GetCommandLineSwitch("/DEBUG", true, params), "/Debug:3");
  EXPECT_EQ(GetCommandLineSwitch("/TEST", false, params), "a b");
  EXPECT_EQ(GetCommandLineSwitch("/BATCH", true, params), "/Batch=1");
  EXPECT_EQ(GetCommandLineSwitch("/BATCH", true, {"/BATCHX"}), "");
  EXPECT_EQ(GetCommandLineSwitch("/DEBUG", false, {"/DEBUGGER"}), "");
  EXPECT_EQ(GetCommandLineSwitch("/batch", true, {"/BATCH"}), "/BATCH");
  EXPECT_EQ(GetCommandLineSwitch("/BATCH", false, {"/BATCH"}), "");
  EXPECT_EQ(GetCommandLineSwitch("/X", false, {}), "");
  // The real process: the test runner has no such switch.
  EXPECT_EQ(GetCommandLineSwitch("/NO-SUCH-SWITCH", true), "");
}

TEST(Helpers, ExecutablePlaceAndName) {
  // Only the last extension is removed, so "Pos.Main.exe" keeps "Pos.Main".
  EXPECT_EQ(BaseNameOfPath("/opt/pos/Pos.Main.exe"), "Pos.Main");
  EXPECT_EQ(DirectoryOfPath("/opt/pos/Pos.Main.exe"), "/opt/pos/");
  EXPECT_EQ(BaseNameOfPath("/opt/pos/pos"), "pos");
  // These come from the running executable, which is the test binary here.
  EXPECT_EQ(ApplicationBaseName(), "unit_tests");
  EXPECT_EQ(ApplicationDirectory().back(), '/');
}

// One '/' is added unless the base already ends in one. An empty part yields the other part, and
// an absolute second part replaces the base.
TEST(Helpers, JoinPath) {
  EXPECT_EQ(JoinPath("/a/b", "c.log"), "/a/b/c.log");
  EXPECT_EQ(JoinPath("/a/b/", "c.log"), "/a/b/c.log");
  EXPECT_EQ(JoinPath("", "c.log"), "c.log");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
  EXPECT_EQ(JoinPath("/a", "/abs/c.log"), "/abs/c.log");
  // Control characters are invalid everywhere; " < > | are legal in Linux names.
  for (const char* bad : {"a\tb", "a\x01", "\x1F", "a\nb", "a\rb"}) {
    EXPECT_THROW(JoinPath(bad, "x"), EZPError) << bad;
    EXPECT_THROW(JoinPath("/d", bad), EZPError) << bad;
  }
  for (const char* good : {"a|b", "a<b", "a>b", "a\"b", "a b", "caff\xC3\xA8", "a\x7F"}) {
    EXPECT_EQ(JoinPath(good, "x"), std::string(good) + "/x");
    EXPECT_EQ(JoinPath("/d", good), std::string("/d/") + good);
  }
  // Checks the exact message text of the thrown error.
  try {
    JoinPath("/d", "x\x02y");
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Invalid characters in path");
  }
}

}  // namespace
}  // namespace zp
