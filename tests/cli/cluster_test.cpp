// Shards on existing cluster engines: the Dask driver run on a local cluster of two workers,
// and the Kubernetes and Slurm recipes of examples/, parsed and checked.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

// Debian's interpreter, which has the Debian packages (python3-distributed).
constexpr const char* PYTHON = "/usr/bin/python3";

std::string source(const std::string& path) { return std::string(CORVANE_SOURCE_DIR) + "/" + path; }

TEST(DaskShards, FourShardsOnALocalClusterAreDisjointAndSumToTheCount) {
  TempDir dir;
  // "User" makes addresses in the cells of the `user{N}` fallbacks; 4,000 exhaust the names.
  const std::string names = dir.write("names.txt", "User Lee\nBob Ray\nUlla Berg\nCarl Dahl\n");
  const std::string domains = dir.write("domains.txt", "example.com\nexample.org\n");
  const std::string out = dir.file("shards");
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("scripts/dask-shards"), "--corvane", CORVANE_BINARY, "--shards", "4", "--workers",
       "2", "--out-dir", out, "--", "-n", names, "-d", domains, "-c", "4000"},
      python);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::set<std::string> seen;
  std::size_t total = 0;
  const Strings report = lines_of(r.out);
  ASSERT_EQ(report.size(), 5u) << r.out;
  for (int k = 0; k < 4; ++k) {
    const Strings lines = lines_of(read_file(out + "/shard-0000" + std::to_string(k) + ".txt"));
    EXPECT_EQ(report[static_cast<std::size_t>(k)],
              "shard " + std::to_string(k) + "/4: " + std::to_string(lines.size()) + " addresses");
    for (const std::string& line : lines) {
      std::string key = line;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(seen.insert(key).second) << line << " in two shards";
    }
    total += lines.size();
  }
  EXPECT_EQ(total, 4000u);
  EXPECT_EQ(report[4], "total: 4000 addresses in 4 shards");
}

// Each format's shard files are named by it and counted in records, not lines: a CSV header,
// the lines of SQL statements and the names' commas, quotes and parentheses add none.
TEST(DaskShards, RecordShardsAreNamedByTheirFormatAndCountedInRecords) {
  TempDir dir;
  const std::string names = dir.write(
      "names.txt", "Ann(e) O'Brien),\nBo;' Ray'(\nCy,\"x\" Dahl\"\nUlla Berg\nCarl Dahl\n");
  const std::string domains = dir.write("domains.txt", "example.com\nexample.org\n");
  RunOptions python;
  python.binary = PYTHON;
  struct Case {
    const char* format;
    const char* extension;
    std::size_t lines_before;  // lines of a file that are no record
    const char* record_start;  // what every record line begins with
  };
  const Case cases[] = {{"csv", "csv", 1, ""}, {"jsonl", "jsonl", 0, "{"}, {"sql", "sql", 0, "("}};
  for (const Case& c : cases) {
    const std::string out = dir.file(c.format);
    // 3,000 exhaust the names: the numbered fallbacks' records have empty names.
    const RunResult r =
        run_corvane({source("scripts/dask-shards"), "--corvane", CORVANE_BINARY, "--shards", "2",
                     "--workers", "2", "--out-dir", out, "--", "-n", names, "-d", domains, "-c",
                     "3000", "--format", c.format},
                    python);
    ASSERT_EQ(r.exit_code, 0) << c.format << r.out << r.err;
    const Strings report = lines_of(r.out);
    ASSERT_EQ(report.size(), 3u) << r.out;
    std::size_t total = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::string file = out + "/shard-0000" + std::to_string(k) + "." + c.extension;
      std::size_t records = 0;
      const Strings lines = lines_of(read_file(file));
      for (std::size_t i = c.lines_before; i < lines.size(); ++i) {
        if (lines[i].starts_with(c.record_start)) ++records;
      }
      EXPECT_EQ(report[k],
                "shard " + std::to_string(k) + "/2: " + std::to_string(records) + " addresses")
          << c.format;
      total += records;
    }
    EXPECT_EQ(total, 3000u) << c.format;
    EXPECT_EQ(report[2], "total: 3000 addresses in 2 shards") << c.format;
    EXPECT_EQ(folder_entries(out), (Strings{std::string("shard-00000.") + c.extension,
                                            std::string("shard-00001.") + c.extension}));
  }
}

// The counting itself, on hand-made files whose quoted names hold line feeds, commas,
// parentheses and quotes, read in blocks that split them anywhere.
TEST(DaskShards, RecordsAreCountedWhateverTheNamesHold) {
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("tests/cli/check_shard_counts.py"), source("scripts/dask-shards")}, python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST(DaskShards, AFailedShardIsReportedAndFailsTheDriver) {
  TempDir dir;
  RunOptions python;
  python.binary = PYTHON;
  // Two shards of the built-in lists, one of which cannot be made: --min-length is not a number.
  const RunResult r =
      run_corvane({source("scripts/dask-shards"), "--corvane", CORVANE_BINARY, "--shards", "2",
                   "--workers", "1", "--out-dir", dir.file("o"), "--", "--min-length", "x"},
                  python);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("shard 0/2: failed with status 2: error: invalid value 'x'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("total: 0 addresses in 0 shards"), std::string::npos) << r.out;
}

TEST(DaskShards, RelativeListsReachWorkersInOtherFoldersAndAMissingListFailsItsShard) {
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r = run_corvane(
      {source("tests/cli/dask_other_folder.py"), source("scripts/dask-shards"), CORVANE_BINARY},
      python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST(DaskShards, ALocalClusterListensOnLoopbackOnly) {
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r =
      run_corvane({source("tests/cli/dask_loopback.py"), source("scripts/dask-shards")}, python);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST(DaskShards, QuietGivenToTheShardsIsTakenAsTheDriversOwn) {
  // The driver runs every shard with -q: one more, which corvane would refuse, is dropped.
  RunOptions python;
  python.binary = PYTHON;
  for (const char* quiet : {"-q", "--quiet"}) {
    TempDir dir;
    const RunResult r =
        run_corvane({source("scripts/dask-shards"), "--corvane", CORVANE_BINARY, "--shards", "2",
                     "--workers", "1", "--out-dir", dir.file("o"), "--", "-c", "100", quiet},
                    python);
    EXPECT_EQ(r.exit_code, 0) << quiet << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("total: 100 addresses in 2 shards\n"), std::string::npos) << r.out;
  }
}

// Checks the Kubernetes Indexed Job and the Slurm job array of examples/: each parses, and hands
// every index K the shard K/N of the same N.
TEST(ClusterRecipes, KubernetesIndexedJobAndSlurmArrayFromTheExamples) {
  TempDir dir;
  const std::string check = dir.write("check.py", R"PY(
import re, subprocess, sys
pod, job, script = (open(path, encoding="utf-8").read() for path in sys.argv[1:4])

subprocess.run(["sh", "-n"], input=pod.encode(), check=True)
n = re.search(r"^shards=(\d+)$", pod, re.M)
assert n, pod
assert re.search(r"^  completionMode: Indexed$", job, re.M), job
assert re.search(r"^  completions: %s$" % n.group(1), job, re.M), job
parallelism = re.search(r"^  parallelism: (\d+)$", job, re.M)
assert parallelism and int(parallelism.group(1)) <= int(n.group(1)), job
assert '--shard "${JOB_COMPLETION_INDEX}/${shards}"' in pod, pod
assert "-o " in pod and "${JOB_COMPLETION_INDEX}" in pod.split("-o ", 1)[1], pod

subprocess.run(["bash", "-n"], input=script.encode(), check=True)
array = re.search(r"^#SBATCH --array=0-(\d+)$", script, re.M)
shards = re.search(r"^shards=(\d+)$", script, re.M)
assert array and shards and int(array.group(1)) + 1 == int(shards.group(1)), script
assert '--shard "${SLURM_ARRAY_TASK_ID}/${shards}"' in script, script
print("ok")
)PY");
  RunOptions python;
  python.binary = PYTHON;
  const RunResult r =
      run_corvane({check, source("examples/kubernetes/shard.sh"),
                   source("examples/kubernetes/job.yaml"), source("examples/slurm/shards.sh")},
                  python);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
}  // namespace corvane::testing
