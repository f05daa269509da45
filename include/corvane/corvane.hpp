#pragma once
// corvane as a library: large numbers of unique e-mail addresses, or person records (an address
// with the first and the last name it was made from), made from names and domains on all
// cores. The same options and seed give the same addresses as the command line
// (`corvane --seed ...`), in the same order, on any machine and thread count.
//
//     corvane::Options options;
//     options.seed = 7;
//     options.records = true;
//     auto error = corvane::generate(1'000'000, options, [](const corvane::Block& block) {
//       for (std::size_t i = 0; i < block.size(); ++i) use(block.email(i), block.first_name(i));
//       return true;  // false stops the run
//     });
//
// Or write them in any format the command line writes, whole or not at all:
//
//     options.format = "csv";
//     auto error = corvane::write("people.csv", 1'000'000, options);
//
// A run sets glibc's threshold for mapping large blocks to 1 MiB (once, for the process), so
// that what a run frees goes back to the system. Nothing here throws (but for std::bad_alloc
// from the caller's own containers), prints or exits: failures come back as an Error, whose kind
// says what went wrong.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API __attribute__((visibility("default")))
#else
#define CORVANE_API
#endif

namespace corvane {

// What to make. Every field has the command line's default.
struct Options {
  // The same seed, options and lists give the same addresses; none: seeded by the system.
  std::optional<std::uint64_t> seed;
  // Names ("First Last", one an entry) and domains, as the lines of a names or domains file
  // would hold them (comments, blank lines and entries that cannot serve are left out). Empty:
  // the built-in lists.
  std::vector<std::string> names;
  std::vector<std::string> domains;
  // Or the files to read them from (--names, --domains); a list given above wins.
  std::optional<std::string> names_file;
  std::optional<std::string> domains_file;
  // The domains reserved for testing (example.com, ...) instead of the built-in ones.
  bool reserved_domains = false;
  // Plain ASCII addresses: names transliterated, domains in their xn-- form.
  bool ascii = false;
  // Bytes of the user part, except the numbered fallback forms.
  std::uint64_t min_length = 5;
  std::uint64_t max_length = 30;
  // Addresses never to make (compared ignoring case, and accents with `distinct`).
  std::vector<std::string> exclude;
  // "words" or "letters" (names spelt letter by letter like the list's).
  std::string name_model = "words";
  // The share of names from the word list, the pool of made names and fresh made names.
  bool fast = false;
  std::optional<std::uint8_t> wordlist_percent;
  std::optional<std::uint8_t> cache_percent;
  std::optional<std::uint8_t> markov_percent;
  // The Bloom filter of the top-up.
  std::uint64_t capacity = 1000000;
  double fpr = 0.01;
  // Worker threads; none: one per logical processor. The pool is the process's: the last
  // call's setting holds for later calls too, and it cannot change while another call runs
  // (InvalidArgument).
  std::optional<std::uint64_t> threads;
  // Bytes of addresses held at once; a larger run is made in parts. None: half of physical
  // memory, or 4 GiB with a seed or a shard.
  std::optional<std::uint64_t> memory;
  // Make only shard `shard_index` of `shard_count`: shards never share an address, and
  // together they hold the count.
  std::uint64_t shard_index = 0;
  std::uint64_t shard_count = 1;
  // Whether the blocks of generate() carry the first and last names.
  bool records = false;
  // What write() writes: "text" (one address a line), or records as "csv", "jsonl", "sql"
  // (into `table`, in `sql_dialect`: "standard" or "mysql") or "parquet" (its pages in
  // `compression`: "snappy", "zstd" or "none"; empty: snappy).
  std::string format = "text";
  std::string table = "people";
  std::string sql_dialect = "standard";
  std::string compression;
  // What makes two addresses the same: "case" (differing only in case), or "accents" (also
  // differing only in accents and other marks, as MySQL's and MariaDB's utf8mb4_general_ci and
  // utf8mb4_unicode_ci compare them; the exclusions are compared so too).
  std::string distinct = "case";
  // A flag to end the run early from another thread (say on Ctrl-C): once it is set, the call
  // returns an Error of kind Stopped within a fraction of a second, even in the middle of
  // making a part, and hands out no block more. Null: the run ends only when done or when the
  // block function returns false. The flag must outlive the call.
  const std::atomic<bool>* stop = nullptr;
};

class Error {
 public:
  enum class Kind {
    InvalidArgument,  // an option out of range, or options that cannot go together
    NotFound,         // a list file that cannot be read
    OutOfMemory,      // the run cannot be made within the memory budget or the machine
    Stopped,          // the caller's block function or stop flag asked to stop
    Io,               // the output could not be written
    Database,         // a database refused the records or the connection
    Other,
  };
  Error(Kind kind, std::string message, int system_code = 0, std::string path = {})
      : kind_(kind),
        message_(std::move(message)),
        system_code_(system_code),
        path_(std::move(path)) {}
  Kind kind() const { return kind_; }
  // In the command line's words ("invalid value '0' for '--threads <THREADS>': at least one
  // thread is needed").
  const std::string& message() const { return message_; }
  // The operating system's error number where the system's call failed (ENOENT for a missing
  // list file); 0 otherwise.
  int system_code() const { return system_code_; }
  // The file the error concerns, where it concerns one (a list that cannot be read).
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  std::string message_;
  int system_code_;
  std::string path_;
};

// A value, or the Error that prevented it.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// One field of every record of a block: field i is bytes[offsets[i], offsets[i + 1]).
struct Column {
  const std::uint32_t* offsets;
  const char* bytes;
  std::string_view operator[](std::size_t i) const {
    return {bytes + offsets[i], offsets[i + 1] - offsets[i]};
  }
};

// Records handed to the caller, in output order, as three columns. The views stay valid
// until the block function returns.
class CORVANE_API Block {
 public:
  std::size_t size() const { return size_; }
  std::string_view email(std::size_t i) const { return emails_[i]; }
  // Empty without Options::records.
  std::string_view first_name(std::size_t i) const { return first_names_[i]; }
  std::string_view last_name(std::size_t i) const { return last_names_[i]; }
  const Column& emails() const { return emails_; }
  const Column& first_names() const { return first_names_; }
  const Column& last_names() const { return last_names_; }

  // Made by the library only.
  Block(std::size_t size, Column emails, Column first_names, Column last_names)
      : size_(size), emails_(emails), first_names_(first_names), last_names_(last_names) {}

 private:
  std::size_t size_;
  Column emails_;
  Column first_names_;
  Column last_names_;
};

// Called with each block in order; returns false to stop the run (which then ends with an
// Error of kind Stopped, as a set Options::stop flag does).
using BlockFunction = std::function<bool(const Block&)>;

// Makes `count` addresses (of the shard, if one is asked) and hands them over in blocks of a
// few ten thousand; nothing on success.
CORVANE_API std::optional<Error> generate(std::uint64_t count, const Options& options,
                                          const BlockFunction& each_block);

// Writes `count` addresses (or records, by Options::format) to the file at `path`, which
// holds all of them or, after an error or a stop, is left as it was.
CORVANE_API std::optional<Error> write(const std::string& path, std::uint64_t count,
                                       const Options& options);

// Whether the options can make a run: the check every call (and the command line) makes
// first, in the command line's words.
CORVANE_API std::optional<Error> check(std::uint64_t count, const Options& options);

// Keyed pseudonyms: each of `values`, in order, becomes one fake record (email, first and last
// name, handed over in blocks as generate() does, with names whatever Options::records says).
// The same value (ignoring case and surrounding white space: NFKC_Casefold) always becomes the
// same record under the same key, lists and options, in every call and as the command line's
// `--pseudonymize` makes it; distinct values never share an address (by Options::distinct).
// A value keeps its record whatever else is mapped with it, but where the first candidate of
// two values meet: the lower keyed value keeps it, the other takes its next. `key` (at least
// 16 bytes, the bytes of a key file) is never shown or kept. Options::seed, shards and the
// letter model do not go with it; Options::format is not used.
CORVANE_API std::optional<Error> pseudonymize(const std::vector<std::string>& values,
                                              std::string_view key, const Options& options,
                                              const BlockFunction& each_block);

// `count` addresses in one list.
CORVANE_API Expected<std::vector<std::string>> emails(std::uint64_t count,
                                                      const Options& options = {});

// The options of Options by name, for faces that take them so (Python keywords, JavaScript
// properties): the command line's long names in snake case ("min_length"; "names" and
// "domains" are the files, `names_file` and `domains_file`), what each takes, and the command
// line's name for it ("--min-length <MIN_LENGTH>"), which refusals quote.
enum class OptionType {
  Flag,           // bool
  Count,          // std::uint64_t
  OptionalCount,  // std::uint64_t or nothing
  Percent,        // 0 to 255 or nothing
  Rate,           // double
  Text,           // std::string
  OptionalText,   // std::string or nothing
};
struct OptionName {
  std::string name;
  OptionType type;
  std::string display;
};
CORVANE_API std::vector<OptionName> option_names();

// Sets the option called `name` (see option_names) to `value`: nothing (std::monostate) for
// "none", a bool, a count, a rate or a text. An unknown name, or a value of another type,
// is an InvalidArgument error; values are checked by check() and the calls, as all options.
using OptionValue = std::variant<std::monostate, bool, std::uint64_t, double, std::string>;
CORVANE_API std::optional<Error> set_option(Options& options, std::string_view name,
                                            const OptionValue& value);

// The library's version, "MAJOR.MINOR.PATCH".
CORVANE_API const char* version();

}  // namespace corvane
