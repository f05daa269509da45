#include "corvane/corvane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <variant>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/harness.hpp"

namespace corvane {
namespace {

using testing::data;
using testing::lines_of;
using testing::run_corvane;

// The records of a call, as the CSV lines the command line writes for plain names.
std::vector<std::string> csv_lines(std::uint64_t count, const Options& options) {
  std::vector<std::string> lines;
  const auto error = generate(count, options, [&lines](const Block& block) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      lines.push_back(std::string(block.email(i)) + "," + std::string(block.first_name(i)) + "," +
                      std::string(block.last_name(i)));
    }
    return true;
  });
  EXPECT_FALSE(error) << error->message();
  return lines;
}

TEST(Library, GivesTheCommandLinesAddressesForASeed) {
  // A whole run, a run in parts and a shard, each against the same command line.
  struct Case {
    std::vector<std::string> args;
    std::uint64_t memory = 0;
    std::uint64_t shard = 0;
  };
  const std::string names = data("names-en.txt");
  const std::string domains = data("domains.txt");
  const Case cases[] = {
      {{}},
      {{"--memory", "12M"}, 12 << 20},
      {{"--shard", "1/3"}, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "-c",  "60000", "--seed", "7",
                                     "-n", names, "-d",    domains};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto cli = run_corvane(args);
    ASSERT_EQ(cli.exit_code, 0) << cli.err;
    Options options;
    options.seed = 7;
    options.names_file = names;
    options.domains_file = domains;
    if (c.memory != 0) options.memory = c.memory;
    if (c.shard != 0) {
      options.shard_index = c.shard;
      options.shard_count = 3;
    }
    auto made = emails(60000, options);
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_TRUE(made.value() == lines_of(cli.out)) << args.back();
  }
}

TEST(Library, RecordsCarryTheNamesOfTheCommandLinesCsv) {
  // Lists given in memory are read by a names file's rules (the comment and blank line go).
  Options options;
  options.seed = 3;
  options.records = true;
  options.names = {"# people", "Ann Lee", "", "Bob Stone", "Cleo Park", "Dan Marsh"};
  options.domains = {"example.com", "EXAMPLE.org"};
  testing::TempDir dir;
  const std::string names =
      dir.write("names.txt", "# people\nAnn Lee\n\nBob Stone\nCleo Park\nDan Marsh\n");
  const std::string domains = dir.write("domains.txt", "example.com\nEXAMPLE.org\n");
  const auto cli = run_corvane(
      {"-q", "-c", "2000", "--seed", "3", "--format", "csv", "-n", names, "-d", domains});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  std::vector<std::string> expected = lines_of(cli.out);
  ASSERT_FALSE(expected.empty());
  expected.erase(expected.begin());  // the header
  EXPECT_EQ(csv_lines(2000, options), expected);
}

TEST(Library, FailuresAreErrorsInTheCommandLinesWords) {
  Options bad_rate;
  bad_rate.fpr = 2;
  auto error = generate(10, bad_rate, [](const Block&) { return true; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(error->message(),
            "invalid value '2' for '--fpr <FPR>': the false positive rate must lie strictly "
            "between 0 and 1");
  EXPECT_EQ(error->message().find("error: "), std::string::npos) << error->message();

  Options missing;
  missing.names_file = "/nonexistent/names.txt";
  const auto not_found = emails(10, missing);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error().kind(), Error::Kind::NotFound) << not_found.error().message();
  // Any list that cannot be read, a folder too.
  Options folder;
  folder.domains_file = CORVANE_DATA_DIR;
  const auto unreadable = emails(10, folder);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind(), Error::Kind::NotFound) << unreadable.error().message();

  // The caller's `false` ends the run at once, with nothing more handed over.
  Options plain;
  plain.seed = 1;
  plain.names_file = data("names-en.txt");
  int blocks = 0;
  error = generate(500000, plain, [&blocks](const Block&) { return ++blocks < 2; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Error::Kind::Stopped);
  EXPECT_EQ(blocks, 2);
}

TEST(Library, AStopFlagEndsARunInTheMiddleOfAPart) {
  // 30M from the built-in lists: one part whose chunks, then a top-up of blocks of numbered
  // forms, make it (its sorted addresses handed out meanwhile). The flag, set from another
  // thread in either, ends the call soon, and no block comes after it.
  for (const auto wait : {std::chrono::milliseconds(100), std::chrono::milliseconds(1200)}) {
    std::atomic<bool> stop = false;
    Options options;
    options.seed = 2;
    options.stop = &stop;
    std::atomic<int> late_blocks = 0;
    std::thread stopper([&stop, wait] {
      std::this_thread::sleep_for(wait);
      stop = true;
    });
    const auto error = generate(30000000, options, [&](const Block&) {
      if (stop) ++late_blocks;
      return true;
    });
    const auto stopped_at = std::chrono::steady_clock::now();
    stopper.join();
    const auto late = std::chrono::steady_clock::now() - stopped_at;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Error::Kind::Stopped) << error->message();
    EXPECT_EQ(late_blocks, 0);
    // Joined at once: the flag was set before the call returned.
    EXPECT_LT(late, std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(Library, OptionsTakenByNameAreTheCommandLinesAndRefuseWhatTheyCannotHold) {
  Options options;
  EXPECT_FALSE(set_option(options, "min_length", std::uint64_t{8}));
  EXPECT_FALSE(set_option(options, "name_model", std::string("letters")));
  EXPECT_FALSE(set_option(options, "fpr", std::uint64_t{0}));
  EXPECT_FALSE(set_option(options, "markov_percent", std::uint64_t{50}));
  EXPECT_FALSE(set_option(options, "names", std::string("list.txt")));
  EXPECT_FALSE(set_option(options, "seed", std::uint64_t{3}));
  EXPECT_FALSE(set_option(options, "seed", std::monostate{}));
  EXPECT_EQ(options.min_length, 8u);
  EXPECT_EQ(options.name_model, "letters");
  EXPECT_EQ(options.markov_percent, std::uint8_t{50});
  EXPECT_EQ(options.names_file, "list.txt");
  EXPECT_EQ(options.seed, std::nullopt);
  // A rate of 0 is held, and refused by the one check, in the command line's words.
  const auto refused = check(10, options);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(refused->message(),
            "invalid value '0' for '--fpr <FPR>': the false positive rate must lie strictly "
            "between 0 and 1");
  const struct {
    const char* name;
    OptionValue value;
    const char* message;
  } bad[] = {
      {"bogus", true, "no option is called 'bogus'"},
      {"count", std::uint64_t{5}, "no option is called 'count'"},  // the command line's own
      {"min_length", std::string("8"), "min_length takes a whole number"},
      {"ascii", std::uint64_t{1}, "ascii takes true or false"},
      {"markov_percent", std::uint64_t{300},
       "invalid value '300' for '--markov-percent <MARKOV_PERCENT>': the percentage must lie "
       "between 0 and 255"},
  };
  for (const auto& c : bad) {
    const auto error = set_option(options, c.name, c.value);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(error->message(), c.message);
  }
  // Every name taken is a long option of the command line.
  for (const OptionName& option : option_names()) {
    EXPECT_TRUE(option.display.starts_with("--")) << option.name;
  }
}

TEST(Library, WriteWritesTheCommandLinesBytesOrLeavesTheFileAsItWas) {
  const std::string dir = ::testing::TempDir();
  Options options;
  options.seed = 5;
  options.format = "jsonl";
  const std::string path = dir + "/library-write.jsonl";
  ASSERT_FALSE(write(path, 2000, options));
  const auto cli = run_corvane({"-q", "-c", "2000", "--seed", "5", "--format", "jsonl"});
  std::ifstream file(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(written, cli.out);
  options.memory = 1024;
  const auto error = write(path, 100'000'000, options);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Error::Kind::OutOfMemory);
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), cli.out);
}

}  // namespace
}  // namespace corvane
