// Installing the program: what `cmake --install` and the Debian package put where, and the
// manual page and bash completion made from the program's own --help, checked on the installed
// files with the real tools (man, bash, cpack, dpkg).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"
#include "main/cli.hpp"
#include "main/console.hpp"
#include "output/interrupt.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using StringSet = std::set<std::string>;

RunResult run_program(const std::string& program, const Strings& args) {
  RunOptions options;
  options.binary = program;
  return run_corvane(args, options);
}

// Regular files under `root`, as paths relative to it.
StringSet files_under(const std::string& root) {
  StringSet files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

struct HelpOption {
  std::string long_form;                  // "--count"
  std::optional<std::string> short_form;  // "-c"
  std::string value_name;                 // "COUNT"; empty for a switch
};

// The options as `corvane --help` lists them ("  -c, --count <COUNT>  Number of ...").
std::vector<HelpOption> options_in_help(const std::string& program) {
  const RunResult help = run_program(program, {"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  static const std::regex line_form(R"(^\s+(?:(-\w),\s*)?(--\w[-\w]*)(?:[ =]<([^>]+)>)?)");
  std::vector<HelpOption> options;
  for (const std::string& line : lines_of(help.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, line_form)) continue;
    HelpOption option{m[2].str(), std::nullopt, m[3].str()};
    if (m[1].matched) option.short_form = m[1].str();
    options.push_back(option);
  }
  return options;
}

// Value names of options whose value is a file or folder.
bool names_a_path(const std::string& value_name) {
  static const StringSet PATH_VALUES = {"OUTPUT", "NAMES", "DOMAINS", "EXCLUDE",
                                        "FILE",   "PATH",  "DIR",     "DIRECTORY"};
  return PATH_VALUES.contains(value_name);
}

// `cmake --install` of this build into a fresh prefix; what every test here looks at.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult r =
        run_program(CORVANE_CMAKE, {"--install", CORVANE_BUILD_DIR, "--prefix", prefix_.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  std::string prefix() const { return prefix_.path(); }
  std::string program() const { return prefix_.file("bin/corvane"); }
  std::string manual_page() const { return prefix_.file("share/man/man1/corvane.1"); }
  std::string completion() const {
    return prefix_.file("share/bash-completion/completions/corvane");
  }

  // What the completion offers for the command line "corvane WORDS...", the cursor at the end
  // of the last word, run in `folder`: bash loads the installed file and calls the function
  // that `complete -p corvane` names, as bash itself would on Tab.
  StringSet complete(const Strings& words, const std::string& folder = "/") const {
    static const std::string DRIVER = R"(
      cd "$1" && source "$2" || exit 3
      registration=$(complete -p corvane) || exit 4
      function=${registration#*-F }
      function=${function%% *}
      shift 2
      COMP_WORDS=(corvane "$@")
      COMP_CWORD=$#
      COMP_LINE="${COMP_WORDS[*]}"
      COMP_POINT=${#COMP_LINE}
      "$function" corvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 5
      ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
    )";
    Strings args = {"--norc", "--noprofile", "-c", DRIVER, "driver", folder, completion()};
    args.insert(args.end(), words.begin(), words.end());
    const RunResult r = run_program("/bin/bash", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Strings lines = lines_of(r.out);
    return StringSet(lines.begin(), lines.end());
  }

 private:
  TempDir prefix_;
};

TEST_F(Installed, PutsTheProgramItsDocsAndTheLibraryUnderThePrefix) {
  StringSet expected = {"bin/corvane",
                        "share/man/man1/corvane.1",
                        "share/bash-completion/completions/corvane",
                        "include/corvane/corvane.hpp",
                        "lib/libcorvane.so." CORVANE_VERSION,
                        "lib/pkgconfig/corvane.pc",
                        "lib/cmake/corvane/corvaneConfig.cmake",
                        "lib/cmake/corvane/corvaneConfigVersion.cmake",
                        "lib/cmake/corvane/corvaneTargets.cmake",
                        "lib/cmake/corvane/corvaneTargets-" CORVANE_BUILD_CONFIG ".cmake"};
#if defined(CORVANE_PYTHON_PACKAGE)
  // The Python module where it is built (tests/python checks it further).
  for (const char* file : {"__init__.py", "__init__.pyi", "faker.py", "faker.pyi", "dask.py",
                           "dask.pyi", "py.typed", CORVANE_PYTHON_EXTENSION}) {
    expected.insert(CORVANE_PYTHON_PACKAGE "/" + std::string(file));
  }
#endif
  EXPECT_EQ(files_under(prefix()), expected);
  // The name programs link by and the name they run with (the SONAME) lead to the library.
  for (const char* link : {"lib/libcorvane.so", "lib/libcorvane.so." CORVANE_SOVERSION}) {
    EXPECT_TRUE(fs::is_symlink(prefix() + "/" + link)) << link;
    EXPECT_TRUE(fs::exists(prefix() + "/" + link)) << link;
  }
  const RunResult version = run_program(program(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "corvane " CORVANE_VERSION "\n");
}

// Another program finds the library by its CMake package and by pkg-config, builds the example
// against it and runs it: the first record is the command line's for the same seed.
TEST_F(Installed, ExampleBuildsAgainstTheInstalledLibrary) {
  TempDir build;
  const RunResult configure =
      run_program(CORVANE_CMAKE, {"-S", CORVANE_SOURCE_DIR "/examples", "-B", build.path(),
                                  "-DCMAKE_PREFIX_PATH=" + prefix(), "-DCMAKE_BUILD_TYPE=Release",
                                  "-DCMAKE_CXX_FLAGS=" CORVANE_SANITIZER_FLAGS});
  ASSERT_EQ(configure.exit_code, 0) << configure.out << configure.err;
  const RunResult built = run_program(CORVANE_CMAKE, {"--build", build.path()});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const std::string pkg_config_built = build.file("by_pkg_config");
  const RunResult compiled =
      run_program("/bin/sh", {"-c", "c++ " CORVANE_SANITIZER_FLAGS " " CORVANE_SOURCE_DIR
                                    "/examples/write_records.cpp -o " +
                                        pkg_config_built + " $(PKG_CONFIG_PATH=" + prefix() +
                                        "/lib/pkgconfig pkg-config --cflags --libs corvane)"});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;

  const RunResult cli =
      run_program(program(), {"-q", "-c", "1000000", "--seed", "42", "--format", "csv"});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const Strings rows = lines_of(cli.out);
  ASSERT_GE(rows.size(), 2u);
  const std::string first_email = rows[1].substr(0, rows[1].find(','));
  for (const std::string& example : {build.file("write_records"), pkg_config_built}) {
    const RunResult run =
        run_program("/usr/bin/env", {"LD_LIBRARY_PATH=" + prefix() + "/lib", example});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, first_email + "\n1000000 records\n") << example;
  }
}

TEST_F(Installed, ManualPageRendersWithoutWarnings) {
  const RunResult r =
      run_program("/usr/bin/man", {"--warnings", "-E", "UTF-8", "-l", manual_page()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  for (const char* heading :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"}) {
    EXPECT_NE(r.out.find("\n" + std::string(heading) + "\n"), std::string::npos) << heading;
  }
  EXPECT_NE(r.out.find("corvane " CORVANE_VERSION), std::string::npos);
}

// Every status the program can end with has its entry in EXIT STATUS, and no other.
TEST_F(Installed, ManualPageGivesEveryExitStatus) {
  const RunResult r = run_program("/usr/bin/man", {"-E", "UTF-8", "-l", manual_page()});
  ASSERT_EQ(r.exit_code, 0);
  const std::size_t from = r.out.find("\nEXIT STATUS\n");
  ASSERT_NE(from, std::string::npos);
  const std::size_t to = r.out.find("\nFILES\n", from);
  static const std::regex entry_form(R"(^       (\d+)(\s|$))");
  std::set<int> statuses;
  for (const std::string& line : lines_of(r.out.substr(from, to - from))) {
    std::smatch m;
    if (std::regex_search(line, m, entry_form)) statuses.insert(std::stoi(m[1].str()));
  }
  EXPECT_EQ(statuses,
            (std::set<int>{0, 1, EXIT_USAGE, EXIT_FATAL, EXIT_INTERRUPTED, EXIT_TERMINATED}));
}

TEST_F(Installed, ManualPageListsEveryOptionOfHelp) {
  const RunResult r = run_program("/usr/bin/man", {"-E", "UTF-8", "-l", manual_page()});
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<HelpOption> options = options_in_help(program());
  ASSERT_FALSE(options.empty());
  for (const HelpOption& option : options) {
    std::string entry = option.short_form ? *option.short_form + ", " : "";
    entry += option.long_form;
    if (!option.value_name.empty()) entry += " <" + option.value_name + ">";
    // The entry starts a line of its own; a short one shares it with its help text.
    const std::size_t at = r.out.find("\n       " + entry);
    ASSERT_NE(at, std::string::npos) << entry;
    const char after = r.out[at + 8 + entry.size()];
    EXPECT_TRUE(after == '\n' || after == ' ') << entry;
  }
}

TEST_F(Installed, CompletionOffersEveryOptionOfHelp) {
  const std::vector<HelpOption> options = options_in_help(program());
  ASSERT_FALSE(options.empty());
  StringSet all, long_forms;
  for (const HelpOption& option : options) {
    all.insert(option.long_form);
    long_forms.insert(option.long_form);
    if (option.short_form) all.insert(*option.short_form);
  }
  EXPECT_EQ(complete({""}), all);
  EXPECT_EQ(complete({"--"}), long_forms);
  // After a switch or a complete option with its value, options again.
  EXPECT_EQ(complete({"--fast", ""}), all);
  EXPECT_EQ(complete({"-c", "10", "-"}), all);
  // Each option on its own prefix: the completion offers it among what shares the prefix.
  for (const std::string& name : all) {
    StringSet sharing;
    for (const std::string& other : all) {
      if (other.starts_with(name)) sharing.insert(other);
    }
    EXPECT_EQ(complete({name}), sharing) << name;
  }
}

TEST_F(Installed, CompletionOffersFileNamesAfterOptionsThatTakeAPath) {
  TempDir folder;
  folder.write("names.txt", "Ada Lovelace\n");
  folder.write("domains.txt", "example.org\n");
  folder.write("emails old.txt", "");
  fs::create_directory(folder.file("lists"));
  const StringSet everything = {"names.txt", "domains.txt", "emails old.txt", "lists"};

  struct Case {
    Strings words;
    StringSet offered;
  };
  const Case cases[] = {
      {{"-o", ""}, everything},
      {{"-o", "em"}, {"emails old.txt"}},
      {{"--output", "e"}, {"emails old.txt"}},
      {{"-n", "na"}, {"names.txt"}},
      {{"--names", ""}, everything},
      {{"-d", "d"}, {"domains.txt"}},
      {{"--domains", "l"}, {"lists"}},
      {{"-c", "5", "-d", "do"}, {"domains.txt"}},
      // "--names=na" as bash splits it at "=" (its default word breaks) and as one word.
      {{"--names", "=", "na"}, {"names.txt"}},
      {{"--names", "="}, everything},
      {{"--names=na"}, {"--names=names.txt"}},
      // A name that does not exist, and values that are not paths: nothing to offer.
      {{"-o", "zz"}, {}},
      {{"--count", ""}, {}},
      {{"--fpr", "0"}, {}},
      {{"--markov-percent", ""}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(c.words, folder.path()), c.offered) << ::testing::PrintToString(c.words);
  }

  // Every option whose value names a path, including ones added after this test was written.
  for (const HelpOption& option : options_in_help(program())) {
    if (!names_a_path(option.value_name)) continue;
    EXPECT_EQ(complete({option.long_form, "na"}, folder.path()), StringSet{"names.txt"})
        << option.long_form;
    if (option.short_form) {
      EXPECT_EQ(complete({*option.short_form, "na"}, folder.path()), StringSet{"names.txt"})
          << *option.short_form;
    }
  }
}

// The Debian package: built by cpack into a throw-away folder, unpacked with dpkg -x into a
// throw-away root (nothing is installed on this machine), and run from there.
TEST(DebianPackage, DeclaresItsLibrariesAndRunsFromAnUnpackedRoot) {
  TempDir dir;
  const std::string out = dir.file("package");
  const RunResult cpack = run_program(
      CORVANE_CPACK,
      {"-G", "DEB", "-B", out, "--config", std::string(CORVANE_BUILD_DIR) + "/CPackConfig.cmake"});
  ASSERT_EQ(cpack.exit_code, 0) << cpack.out << cpack.err;
  // The program's package and the library's.
  std::optional<std::string> deb;
  std::optional<std::string> dev_deb;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() != ".deb") continue;
    const std::string name = entry.path().filename().string();
    // The Python module's package, where it is built, is checked by tests/python.
    if (name.starts_with("python3-corvane_")) continue;
    auto& slot = name.starts_with("corvane_") ? deb : dev_deb;
    ASSERT_FALSE(slot) << "more than one package like " << name;
    ASSERT_TRUE(name.starts_with("corvane_") || name.starts_with("libcorvane-dev_")) << name;
    slot = entry.path().string();
  }
  ASSERT_TRUE(deb) << cpack.out;
  ASSERT_TRUE(dev_deb) << cpack.out;

  const RunResult fields =
      run_program("/usr/bin/dpkg-deb", {"--field", *deb, "Package", "Version", "Depends"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  const Strings lines = lines_of(fields.out);
  ASSERT_EQ(lines.size(), 3u) << fields.out;
  EXPECT_EQ(lines[0], "Package: corvane");
  EXPECT_EQ(lines[1], "Version: " CORVANE_VERSION);
  const std::string depends = lines[2] + ",";

  // Every library the program links directly must come from a package the .deb depends on.
  const RunResult dynamic = run_program("/usr/bin/readelf", {"--dynamic", CORVANE_BINARY});
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
  static const std::regex needed_form(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  int libraries = 0;
  for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), needed_form), end; it != end;
       ++it) {
    ++libraries;
    const std::string library = (*it)[1].str();
    const RunResult owners = run_program("/usr/bin/dpkg", {"--search", "*/" + library});
    ASSERT_EQ(owners.exit_code, 0) << library << ": " << owners.err;
    bool declared = false;
    for (const std::string& owner : lines_of(owners.out)) {
      // "libfmt9:amd64: /usr/lib/x86_64-linux-gnu/libfmt.so.9"
      const std::string package = owner.substr(0, owner.find_first_of(":,"));
      declared = declared || depends.find(" " + package + " (") != std::string::npos ||
                 depends.find(" " + package + ",") != std::string::npos;
    }
    EXPECT_TRUE(declared) << library << " comes from " << owners.out << "but " << lines[2];
  }
  EXPECT_GE(libraries, 3) << dynamic.out;

  const std::string root = dir.file("root");
  const RunResult unpack = run_program("/usr/bin/dpkg", {"-x", *deb, root});
  ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
  EXPECT_EQ(files_under(root), (StringSet{"usr/bin/corvane", "usr/share/man/man1/corvane.1",
                                          "usr/share/bash-completion/completions/corvane"}));
  const std::string dev_root = dir.file("dev-root");
  ASSERT_EQ(run_program("/usr/bin/dpkg", {"-x", *dev_deb, dev_root}).exit_code, 0);
  EXPECT_EQ(files_under(dev_root),
            (StringSet{"usr/include/corvane/corvane.hpp", "usr/lib/libcorvane.so." CORVANE_VERSION,
                       "usr/lib/pkgconfig/corvane.pc", "usr/lib/cmake/corvane/corvaneConfig.cmake",
                       "usr/lib/cmake/corvane/corvaneConfigVersion.cmake",
                       "usr/lib/cmake/corvane/corvaneTargets.cmake",
                       "usr/lib/cmake/corvane/corvaneTargets-" CORVANE_BUILD_CONFIG ".cmake"}));
  EXPECT_TRUE(fs::exists(dev_root + "/usr/lib/libcorvane.so." CORVANE_SOVERSION));
  const RunResult dev_fields = run_program("/usr/bin/dpkg-deb", {"--field", *dev_deb, "Package"});
  EXPECT_EQ(dev_fields.out, "libcorvane-dev\n");

  const RunResult run = run_program(root + "/usr/bin/corvane", {"-c", "5", "-q"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Strings addresses = lines_of(run.out);
  EXPECT_EQ(addresses.size(), 5u);
  for (const std::string& address : addresses) {
    EXPECT_NE(address.find('@'), std::string::npos) << address;
  }
}

}  // namespace
}  // namespace corvane::testing
