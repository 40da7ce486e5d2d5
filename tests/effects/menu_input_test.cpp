// Reading menu numbers: "%d" semantics, no overflow, one answer per line of
// rubbish, end of input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "terminal/TerminalHDR.h"

namespace {

using terminal::InputKind;
using terminal::MenuInput;

// Every answer up to and including End, written as "5", "?" (not a number) or "$" (end).
std::string AnswersOf(const std::string& input) {
  // The cast only satisfies fmemopen's signature: mode "r" never writes to the buffer.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  // /dev/null reports the end at the first read, whereas fmemopen may refuse a size of zero.
  if (input.empty()) in = std::fopen("/dev/null", "r");
  std::string out;
  // The bound keeps a reader that never reports End from hanging the test; the "$" is then missing
  // and the comparison fails.
  for (int i = 0; i < 100; ++i) {
    MenuInput m = terminal::ReadMenuNumber(in);
    if (!out.empty()) out += ' ';
    if (m.kind == InputKind::End) {
      out += '$';
      break;
    }
    out += m.kind == InputKind::NotNumber ? "?" : std::to_string(m.value);
  }
  std::fclose(in);
  return out;
}

TEST(MenuInput, Answers) {
  struct Row {
    const char* name;
    std::string input;
    const char* answers;
  };
  // Rubbish cut off by the end of input gives only "$", but an overflowing number there still
  // gives "?" first. "12abc 1" answers 12, then one "?" for the rest of its line, so the 1 is
  // never read as a choice.
  const Row rows[] = {
      {"one number", "1\n", "1 $"},
      {"white space and sign", " \t\n +2\n", "2 $"},
      {"negative", "-3\n", "-3 $"},
      {"no line end", "2", "2 $"},
      {"two on a line", "1 2\n", "1 2 $"},
      {"rubbish line answered once", "abc 1\n2\n", "? 2 $"},
      {"number then rubbish", "12abc 1\n3\n", "12 ? 3 $"},
      {"rubbish at end of input", "abc", "$"},
      {"sign alone at end", "-", "$"},
      {"sign alone on a line", "-\n", "? $"},
      {"largest", "2147483647\n", "2147483647 $"},
      {"smallest", "-2147483648\n", "-2147483648 $"},
      {"beyond 32 bits", "2147483648 1\n4\n", "? 4 $"},
      {"far beyond 32 bits", "-99999999999999999999999999\n5\n", "? 5 $"},
      {"beyond 32 bits at end", "99999999999", "? $"},
      {"nul byte", std::string("\0\n6\n", 4), "? 6 $"},
      {"empty", "", "$"},
  };
  for (const auto& r : rows) EXPECT_EQ(AnswersOf(r.input), r.answers) << r.name;
}

TEST(MenuInput, VeryLongLineIsDiscardedWhole) {
  std::string input(1 << 20, 'x');
  input += "\n1\n";
  EXPECT_EQ(AnswersOf(input), "? 1 $");
  // Digits alone take the overflow case instead: 1048576 sevens must still give a single "?", with
  // the 2 on the next line read normally.
  std::string digits(1 << 20, '7');
  EXPECT_EQ(AnswersOf(digits + "\n2\n"), "? 2 $");
}

}  // namespace
