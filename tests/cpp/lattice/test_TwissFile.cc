/*
 * Exercises the table reader from single tokens up to whole files: numbers, quotes and escapes
 * first, then lines and columns, then home directories in paths. Files go through the temporary
 * directory. Failures are seen in a returned flag or null pointer and in the text that refusal()
 * gives.
 */
#include "vireloc/lattice/TwissFile.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../test_support.hh"

namespace {

std::string write_file(const std::string &name, const std::string &text)
{
  const auto path = std::filesystem::temp_directory_path() / name;
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is handed out. Binary mode keeps line ends as written.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

}  // namespace

TEST(TwissFile, NumbersAreTheLongestDecimalPrefix)
{
  // Leading blanks are skipped and reading stops where the decimal number does: "1e" gives 1,
  // "1,5" gives 1, and "0x10" gives 0 from its first digit. Without a number the value is 0, also
  // for the words nan and inf.
  const struct {
    const char *token;
    double value;
  } cases[] = {{"1.5", 1.5},      {"  -2e3", -2000.0}, {"+0.25", 0.25}, {".5", 0.5},      {"1e", 1.0},
               {"3.0x", 3.0},     {"-", 0.0},          {"abc", 0.0},    {"nan", 0.0},     {"inf", 0.0},
               {"0x10", 0.0},     {"", 0.0},           {"1,5", 1.0},    {"-1.25E-2", -0.0125}};
  for (const auto &c : cases)
    EXPECT_EQ(TwissFile::to_number(c.token), c.value) << c.token;
  // Overflow gives infinity, not 0 or the largest double.
  EXPECT_TRUE(std::isinf(TwissFile::to_number("1e400")));
}

TEST(TwissFile, AUsedValueIsADecimalNumberAsAWhole)
{
  // Only the form counts here, so "1e400" passes although its value overflows.
  for (const char *t : {"1.5", "-2e3", "+0.25", ".5", "1.", "-1.25E-2", "0", "1e400"})
    EXPECT_TRUE(TwissFile::is_number(t)) << t;
  for (const char *t : {"", "1e", "3.0x", "-", "abc", "None", "nan", "inf", "0x10", "1,5", "0,05", "\"0.05\"", "1d3", " 1"})
    EXPECT_FALSE(TwissFile::is_number(t)) << t;
  // "1e999" has the form of a number but no finite value, so it gets the same words as nan. A null
  // pointer means the token can be used.
  EXPECT_STREQ(TwissFile::number_fault("nan"), "is not a finite number");
  EXPECT_STREQ(TwissFile::number_fault("1e999"), "is not a finite number");
  EXPECT_STREQ(TwissFile::number_fault("0,05"), "is not a number");
  EXPECT_EQ(TwissFile::number_fault("0.05"), nullptr);
}

TEST(TwissFile, QuotesTokensAndEscapes)
{
  // A leading quote goes even when its partner is missing; a quote inside the token stays.
  EXPECT_EQ(TwissFile::unquote("\"QF1\""), "QF1");
  EXPECT_EQ(TwissFile::unquote("\"QF1"), "QF1");
  EXPECT_EQ(TwissFile::unquote("\""), "");
  EXPECT_EQ(TwissFile::unquote("Q\"F"), "Q\"F");
  // The backslash is escaped too, as \x5c, so an escaped byte can't be confused with the same
  // characters written out.
  EXPECT_EQ(TwissFile::printable("A\x01\x7f\\b"), "A\\x01\\x7f\\x5cb");
  EXPECT_EQ(TwissFile::split(" a\tb\r\n  c "), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TwissFile, LinesByTheirFirstCharacter)
{
  // The first row is read under "*NAME L", the other two under "* L X NAME". The marks are also
  // tried without a blank after them, and the type line and blank lines must add neither headers
  // nor rows.
  const std::string name = write_file("vireloc_twissfile_kinds.tfs",
                                      "@ PC %le 1.5\n"
                                      "$ %s %le\n"
                                      "*NAME L\n"
                                      "\n"
                                      "   \n"
                                      " \"A\" 1\n"
                                      "@LENGTH %le 7\n"
                                      "* L X NAME\n"
                                      " 2 9 B\n"
                                      " 3 8");  // no newline at the end
  TwissFile f;
  ASSERT_TRUE(f.read(name));
  ASSERT_EQ(f.headers().size(), 2u);
  EXPECT_EQ(f.headers()[0].key, "PC");
  EXPECT_EQ(f.headers()[0].value, "1.5");
  EXPECT_EQ(f.headers()[1].key, "LENGTH");
  ASSERT_EQ(f.rows().size(), 3u);
  // One flag serves all lookups: an absent column leaves it true, a row too short for a named
  // column clears it.
  bool ok = true;
  EXPECT_EQ(f.token(f.rows()[0], "NAME", ok), "\"A\"");
  EXPECT_EQ(f.number(f.rows()[1], "L", ok), 2.0);   // the last column-name line holds
  EXPECT_EQ(f.token(f.rows()[1], "NAME", ok), "B");
  EXPECT_EQ(f.token(f.rows()[1], "K1L", ok), "");   // absent: empty, reads 0
  EXPECT_TRUE(ok);
  // The third row lacks its NAME: reported, never read beyond the tokens.
  const std::string err = f.refusal() + captured_stderr([&] { f.token(f.rows()[2], "NAME", ok); }) + f.refusal();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("line 10 of the file"), std::string::npos) << err;
  EXPECT_NE(err.find("'NAME'"), std::string::npos) << err;
  std::filesystem::remove(name);
}

TEST(TwissFile, HomeIsPrependedByConcatenation)
{
  const char *saved = std::getenv("HOME");
  // Copied because the setenv below may invalidate the pointer from getenv.
  const std::string old = saved ? saved : "";
  // A shell would split or expand this name; it must come through letter for letter.
  setenv("HOME", "/some where/$(x)", 1);
  EXPECT_EQ(TwissFile::expand_home("~/a.tfs"), "/some where/$(x)/a.tfs");
  EXPECT_EQ(TwissFile::expand_home("~"), "/some where/$(x)");
  // "~user" is that user's home, never the caller's; an unknown user's name stays as it is.
  EXPECT_EQ(TwissFile::expand_home("~b"), "~b");
  EXPECT_EQ(TwissFile::expand_home("~no-such-user-of-vireloc/x.tfs"), "~no-such-user-of-vireloc/x.tfs");
  EXPECT_EQ(TwissFile::expand_home("~root/x.tfs"), "/root/x.tfs");
  EXPECT_EQ(TwissFile::expand_home("a~"), "a~");
  unsetenv("HOME");
  EXPECT_EQ(TwissFile::expand_home("~/a.tfs"), "~/a.tfs");
  TwissFile f;
  const std::string err = captured_stderr([&] { EXPECT_FALSE(f.read("~/a\x02.tfs")); });
  EXPECT_EQ(err, "");  // the reader that refuses the file raises the refusal
  EXPECT_EQ(f.refusal(), "cannot open file '~/a\\x02.tfs'.\n");
  if (saved)
    setenv("HOME", old.c_str(), 1);
}
