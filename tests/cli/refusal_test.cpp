// In process: a refused command line says why on the seam's standard error,
// the reason and then the usage line, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "effects/MemoryEffects.h"

namespace {

constexpr cli::Program PROGRAM{"farereport", "usage: farereport [--threads N] [DIR]", ""};
// The true marks an option that needs a value: "--threads" as the last word is refused for lacking
// one.
constexpr cli::Option OPTIONS[] = {{"threads", true, 0x101}};

TEST(Refusal, EachReasonThenTheUsageOnTheSeam) {
  struct Row {
    std::vector<std::string> args;
    const char* errors;
  };
  // One operand is allowed, so in the last row "a" passes and the message names 'b'.
  const Row rows[] = {
      {{"--fast"}, "farereport: unknown option '--fast'\n"},
      {{"--threads"}, "farereport: option '--threads' needs a value\n"},
      {{"--threads", "0"}, "farereport: --threads wants a number from 1 to 1024, not '0'\n"},
      {{"a", "b"}, "farereport: unexpected argument 'b'\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> words{"farereport"};
    words.insert(words.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings held by words, so they are taken once that vector has
    // stopped growing; a later insert could move the strings and leave the pointers dangling.
    for (std::string& w : words) argv.push_back(w.data());
    // Ends argv with a null pointer, as main's does; words.size() does not count it.
    argv.push_back(nullptr);
    effects::MemoryEffects fx;
    unsigned threads = 0;
    cli::Operands dir{1, {}};
    std::optional<int> status = cli::ReadCommandLine(
        fx, PROGRAM, static_cast<int>(words.size()), argv.data(), OPTIONS,
        [&](int, const char* value) { return cli::ReadThreadCount(value, threads); }, &dir);
    EXPECT_EQ(status, cli::USAGE_ERROR) << row.errors;
    EXPECT_EQ(fx.errors, std::string(row.errors) + PROGRAM.usage + "\n");
    EXPECT_EQ(fx.console, "");
  }
}

}  // namespace
