/*
 * Checks that a logged command line splits back into the words it was made from, and that broken
 * lines are refused. Each round-trip case goes through LogCommandLine, loses kCommandPrefix and
 * goes through SplitCommandLine; the result must be the Java path and the arguments, with the
 * token replaced by kTokenMask.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {
namespace {

using Words = std::vector<std::string>;

TEST(LogCommandLine, QuotesWhatNeedsItAndReadsBackWordForWord) {
  struct Case {
    std::string java;
    Words args;
    std::string line;
  };
  // The second case shows that {} needs quotes too. The third gathers the awkward words: an empty
  // one, a lone quote, a lone backslash, Cyrillic letters and a tab.
  const std::vector<Case> cases = {
      {"/usr/lib/jvm/java-17/bin/java",
       {"-Xms512M", "-cp", "/i/a.jar:/i/b.jar", "--accessToken", "s3cret", "--userType", "msa"},
       "command: '/usr/lib/jvm/java-17/bin/java' -Xms512M -cp /i/a.jar:/i/b.jar --accessToken "
       "'***' --userType msa"},
      {"C:\\Program Files\\Java\\jdk-17\\bin\\javaw.exe",
       {"-Dlog4j.configurationFile=C:\\Users\\Ivan Petrov\\inst\\log4j.xml", "--userProperties",
        "{}"},
       "command: 'C:\\Program Files\\Java\\jdk-17\\bin\\javaw.exe' "
       "'-Dlog4j.configurationFile=C:\\Users\\Ivan Petrov\\inst\\log4j.xml' --userProperties '{}'"},
      {"/opt/it's/java",
       {"", "a b --assetIndex ../../x", "it's", "'", "\\", "Стив", "-cp\t-x"},
       "command: '/opt/it'\\''s/java' '' 'a b --assetIndex ../../x' 'it'\\''s' ''\\''' '\\' "
       "'Стив' '-cp\t-x'"},
  };
  for (const Case& c : cases) {
    const std::string line = LogCommandLine({.Java = c.java, .Args = c.args});
    EXPECT_EQ(line, c.line);
    const std::string_view command = std::string_view(line).substr(kCommandPrefix.size());
    ASSERT_TRUE(QuotedCommandLine(command));
    auto words = SplitCommandLine(command);
    ASSERT_TRUE(words) << words.error().What();
    Words want = {c.java};
    bool token = false;
    for (const std::string& a : c.args) {
      want.push_back(token ? std::string(kTokenMask) : a);
      token = a == "--accessToken";
    }
    EXPECT_EQ(*words, want) << line;
  }
}

TEST(LogCommandLine, MalformedQuotedLinesAreRefused) {
  // In order: no opening quote, a quote left open, a backslash with nothing after it, a word whose
  // second quoted part stays open, and an empty line.
  for (const char* command :
       {"/usr/bin/java -Xms512M", "'java -Xms512M", "'java' -x\\", "'java' 'a''b", ""}) {
    EXPECT_FALSE(SplitCommandLine(command)) << command;
  }
  // Spaces between words do not make empty words; a quoted empty word counts.
  auto words = SplitCommandLine("'java'   a\\ b  '' c");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (Words{"java", "a b", "", "c"}));
}

}  // namespace
}  // namespace orvanta::mclaunch
