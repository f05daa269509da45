/*
 * Turns raw fuzz input into calls on the list loaders, sentence splitter, Markov model, name
 * splitter, argument parser, generator and output formats, and describes each broken rule in
 * words. A check_ function decodes the bytes its own way, runs the library and compares the result
 * with a plainer second reading: the decoders and readers written here, or SQLite, ICU, libidn2
 * and nlohmann-json. The _problem functions return the first fault they meet, or nothing; the
 * check_ functions gather those into Problems, which abort_on_problems prints before it ends the
 * process. Draws are seeded from a hash of the input.
 */
#include "fuzz/checks.hpp"

#include <fmt/format.h>
#include <idn2.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "fuzz/parquet_reader.hpp"
#include "generator/base/random.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/generation/generator.hpp"
#include "generator/names/markov_name_model.hpp"
#include "generator/names/name_cache.hpp"
#include "library/lists.hpp"
#include "output/format.hpp"
#include "output/sql_format.hpp"
#include "output/table_name.hpp"

namespace corvane::fuzz {

namespace {

// The view borrows the input's bytes without copying them, so it and every view cut from it last
// only as long as the input does.
std::string_view as_text(Bytes input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Printable ASCII as itself, everything else as \xNN; long texts are cut so that a report
// stays readable.
std::string escaped(std::string_view s) {
  // The limit counts input bytes, not characters written: 160 bytes of 0xFF still become 640
  // characters, four for each. A cut text gets its dots after the closing quote, so it cannot be
  // mistaken for one that ends in dots itself.
  constexpr std::size_t LIMIT = 160;
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < LIMIT; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      // The double quote and the backslash take this path too, as \x22 and \x5C, so the only bare
      // quotes in a report are the two around the text and a backslash always begins an escape.
      out += fmt::format("\\x{:02X}", b);
    }
  }
  out += s.size() > LIMIT ? "\"..." : "\"";
  return out;
}

// A second decoder, written from the table of well-formed UTF-8 byte sequences rather than
// taken from the library, so that the library's validity test has something to disagree with.
struct CodePoint {
  char32_t value;
  // Offset and size count bytes of the decoded text, so offset + size is where the next character
  // begins, and a slice from one character to another needs no second decoding.
  std::size_t offset;
  std::size_t size;
};

// The offset must lie inside the text, since the lead byte is read before any length is tested.
// The lead byte gives the size and the top bits, and each later byte adds six more. For E2 82 AC
// the value starts at 2, becomes 2 * 64 + 2 = 130 and then 130 * 64 + 44 = 8364, which is U+20AC.
std::optional<CodePoint> decode_well_formed(std::string_view s, std::size_t offset) {
  const auto b0 = static_cast<unsigned char>(s[offset]);
  if (b0 < 0x80) return CodePoint{b0, offset, 1};
  std::size_t size = 0;
  char32_t value = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin a two-byte form of an ASCII
  // character. They fall through to the last branch with the stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0Fu;
    if (b0 == 0xE0) second_low = 0xA0;   // no overlong forms
    if (b0 == 0xED) second_high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07u;
    // A second byte below 0x90 would give a value under U+10000, which has a shorter form of three
    // bytes.
    if (b0 == 0xF0) second_low = 0x90;
    if (b0 == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  // Written as a subtraction because the offset is below the size, so it cannot wrap. A sequence
  // cut off by the end of the text counts as ill-formed.
  if (s.size() - offset < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[offset + i]);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) return std::nullopt;
    value = (value << 6) | (b & 0x3Fu);
  }
  return CodePoint{value, offset, size};
}

// All or nothing: one ill-formed sequence discards what was decoded before it. An empty text gives
// an empty vector rather than nullopt, so a caller that uses front() or back() has to rule out the
// empty text itself.
std::optional<std::vector<CodePoint>> decode_all(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t offset = 0; offset < s.size();) {
    const auto cp = decode_well_formed(s, offset);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
    offset += cp->size;
  }
  return out;
}

// The first and the last character when they are well-formed. A well-formed sequence at
// either end is that character whatever ill-formed bytes lie between: a lead byte can never
// be read as part of the sequence before it.
std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto cp = decode_well_formed(s, 0);
  return cp ? std::optional(cp->value) : std::nullopt;
}

std::optional<char32_t> last_char(std::string_view s) {
  // Tries the last one to four bytes and accepts a suffix only if a single character fills it. In
  // "a" followed by a lone 0x80, the one-byte suffix is ill-formed, and the two-byte suffix
  // decodes to "a" with size 1, not 2, so the text has no well-formed last character.
  for (std::size_t size = 1; size <= 4 && size <= s.size(); ++size) {
    const auto cp = decode_well_formed(s, s.size() - size);
    if (cp && cp->size == size) return cp->value;
  }
  return std::nullopt;
}

// An end that is ill-formed, or an empty text, counts as trimmed, because only a character that
// decodes can be white space.
bool is_trimmed(std::string_view s) {
  const auto first = first_char(s);
  const auto last = last_char(s);
  return !(first && text::is_white_space(*first)) && !(last && text::is_white_space(*last));
}

// True for an empty text, which lets two sentences touch without a gap, and false for ill-formed
// bytes, which must not vanish between sentences unnoticed.
bool is_all_white_space(std::string_view s) {
  const auto cps = decode_all(s);
  if (!cps) return false;
  for (const CodePoint& cp : *cps) {
    if (!text::is_white_space(cp.value)) return false;
  }
  return true;
}

// The runs of non-white-space characters, decoded as the library decodes (ill-formed bytes
// one at a time), since entries reach split_names undecoded.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    // The position is saved before decode_next moves past the character, so a word ends in front
    // of the white space even when that takes several bytes. For "Ann  Lee" the words are cut at 0
    // to 3 and 5 to 8; the second space finds no open word and adds nothing.
    const std::size_t here = pos;
    if (text::is_white_space(text::decode_next(s, pos))) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// A list file read the plain way: line by line, a byte-order mark before the first line and a
// carriage return before each line feed dropped, the first ill-formed line ending the list;
// blank lines and comments skipped. What is left are the lines that count as entries.
std::vector<std::string> read_by_lines(std::string_view bytes) {
  std::vector<std::string> entries;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t lf = bytes.find('\n', start);
    // Without a line feed the length passed is npos, so substr runs to the end of the file and the
    // last line needs no terminator.
    std::string_view line = bytes.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const auto cps = decode_all(line);
    if (!cps) break;
    // These start crossed over, so a line without visible characters keeps begin >= end and is
    // skipped below. For "  Ann " the loop leaves begin at 2 and end at 5, and the entry is the
    // three bytes between them.
    std::size_t begin = line.size();
    std::size_t end = 0;
    for (const CodePoint& cp : *cps) {
      if (text::is_white_space(cp.value)) continue;
      begin = std::min(begin, cp.offset);
      end = cp.offset + cp.size;
    }
    if (begin < end && line[begin] != '#') entries.emplace_back(line.substr(begin, end - begin));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return entries;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// RFC 5322 atext, with RFC 6531's UTF-8 extension for everything outside ASCII.
bool is_atext(char32_t c) {
  if (c >= 0x80) return true;
  // The cast to char loses nothing, because all values from 0x80 up have returned already. The
  // view leaves out the literal's terminator, so U+0000 is not found in it and is refused.
  return is_ascii_letter(c) || is_ascii_digit(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// A user part that mail systems take: a dot-atom of well-formed UTF-8 without controls, format
// characters, separators or unassigned code points, not starting with a combining mark, and
// already in lower case (so that no other address of the run is the same ignoring case).
std::optional<std::string> user_part_problem(std::string_view user, bool ascii) {
  const auto cps = decode_all(user);
  if (!cps) return "is not valid UTF-8";
  if (cps->empty()) return "is empty";
  // Starting as true makes a leading dot fail the same test as the second of two dots. Any other
  // character clears the flag, so after the loop it is still set only if the text ended with a
  // dot.
  bool after_dot = true;
  for (const CodePoint& cp : *cps) {
    if (cp.value == '.') {
      if (after_dot) return "has an empty atom (a dot first or two in a row)";
      after_dot = true;
      continue;
    }
    after_dot = false;
    if (!is_atext(cp.value))
      return fmt::format("holds U+{:04X}, not atext", std::uint32_t{cp.value});
    if (ascii && cp.value >= 0x80)
      return fmt::format("holds U+{:04X} in ASCII mode", std::uint32_t{cp.value});
    // is_atext lets every code point outside ASCII through, so this category test is what holds
    // those back. The C group covers private-use code points as well as controls, format
    // characters and unassigned ones.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp.value));
    if ((mask & (U_GC_C_MASK | U_GC_Z_MASK)) != 0) {
      return fmt::format("holds U+{:04X}, a control, format or separator character",
                         std::uint32_t{cp.value});
    }
  }
  if (after_dot) return "ends with a dot";
  if ((U_GET_GC_MASK(static_cast<UChar32>(cps->front().value)) & U_GC_M_MASK) != 0) {
    return "starts with a combining mark";
  }
  if (text::to_lower(user) != user) return "is not in lower case";
  return std::nullopt;
}

// The list loaders take a path; one in-memory file serves every input, so a run leaves no
// files behind and never waits for a disk.
std::optional<std::string> write_input_file(std::string_view bytes) {
  // The descriptor is opened on the first call and shared by all later ones, so a returned path
  // always shows the newest input. Load from it before the next call writes. Truncating first
  // keeps the tail of a longer earlier input from following a shorter one.
  static const int fd = ::memfd_create("corvane-fuzz-input", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return std::nullopt;
  for (std::size_t done = 0; done < bytes.size();) {
    // pwrite may take fewer bytes than offered, so the loop goes on from the count done. It names
    // its offset each time and does not depend on the descriptor's file position, which truncation
    // leaves where it was.
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// The same bytes always give the same generator state, so the draws made from it repeat when an
// input is run again. The input is hashed to 64 bits and that one value is stretched into the four
// words of state; the unsigned multiplications wrap on purpose.
Rng seeded_rng(Bytes input) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const std::uint8_t b : input) h = (h ^ b) * 0x100000001b3ULL;
  std::array<std::uint64_t, 4> seed{};
  for (auto& word : seed) {  // splitmix64
    h += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
  return Rng(seed);
}

// The words a walk can start with: the first word of each sentence and every word that
// follows a word reading like the BEGIN marker.
std::set<std::string_view> start_words(const std::vector<std::string_view>& sentences) {
  // The set holds views into the text behind the sentences, not copies, so that text has to
  // outlive the set.
  std::set<std::string_view> starts;
  for (const std::string_view sentence : sentences) {
    const auto words = words_of(sentence);
    if (words.empty()) continue;
    starts.insert(words.front());
    // The bound leaves out the last word, so a BEGIN at the end of a sentence adds nothing: the
    // first word of the next sentence is a start word in its own right.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == MarkovNameModel::BEGIN) starts.insert(words[i + 1]);
    }
  }
  return starts;
}

bool ends_with_digit(std::string_view s) {
  return !s.empty() && s.back() >= '0' && s.back() <= '9';
}

// CSV as RFC 4180 defines it, except that a line feed alone ends a record (as the program
// writes it); each field remembers whether it was quoted, since an empty field means NULL to
// PostgreSQL's COPY unless it was.
struct CsvField {
  std::string text;
  bool quoted = false;
};
using CsvRecord = std::vector<CsvField>;

// With an error set, the records are only those completed before it and must not be compared as if
// they were the whole output.
struct CsvRead {
  std::vector<CsvRecord> records;
  std::optional<std::string> error;
};

CsvRead read_csv(std::string_view s) {
  CsvRead read;
  std::size_t i = 0;
  // The position is captured by reference, so the message names the byte reached at the time of
  // the failure. The lambda returns a copy of the result, which lets a caller report and leave in
  // one statement.
  auto fail = [&](std::string_view what) {
    read.error = fmt::format("CSV byte {} (record {}): {}", i, read.records.size(), what);
    return read;
  };
  // Each turn of the outer loop reads one record and each turn of the inner loop one field. The
  // line a,"b""c" gives the fields a, unquoted, and b"c, quoted. Empty input gives no records and
  // no error, so the caller has to test for a missing header.
  while (i < s.size()) {
    CsvRecord record;
    for (;;) {
      CsvField field;
      if (i < s.size() && s[i] == '"') {
        field.quoted = true;
        for (++i;; ++i) {
          // The end is tested before the byte is read, because this loop has no condition of its
          // own. A quote is then settled by the byte after it: a second quote is one literal
          // quote, anything else closes the field.
          if (i == s.size()) return fail("a quoted field is never closed");
          if (s[i] != '"') {
            field.text.push_back(s[i]);
          } else if (i + 1 < s.size() && s[i + 1] == '"') {
            field.text.push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        }
      } else {
        for (; i < s.size() && s[i] != ',' && s[i] != '\n'; ++i) {
          if (s[i] == '"') return fail("a quote in an unquoted field");
          if (s[i] == '\r') return fail("a carriage return in an unquoted field");
          field.text.push_back(s[i]);
        }
      }
      record.push_back(std::move(field));
      // A field may end at a comma, a line feed or the end of the text, and only the last is an
      // error. This also catches a text ending in a comma, whose final empty field runs into the
      // end.
      if (i == s.size()) return fail("the last record is not ended by a line feed");
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] == '\n') {
        ++i;
        break;
      }
      // Only a quoted field can get here, since the unquoted loop stops at nothing but a comma, a
      // line feed or the end.
      return fail(fmt::format("{} after a closing quote", escaped(s.substr(i, 1))));
    }
    read.records.push_back(std::move(record));
  }
  return read;
}

// The first difference between a record read back and the one written, if any.
std::optional<std::string> record_difference(std::size_t index, const PersonRecord& expected,
                                             std::string_view email, std::string_view first,
                                             std::string_view last) {
  // The pairs and the names below go by the same index, so a field added to one needs an entry at
  // the same place in the other. The comparison is byte by byte, without folding case or
  // normalising.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {expected.email, email}, {expected.first_name, first}, {expected.last_name, last}};
  const char* const names[] = {"email", "first_name", "last_name"};
  for (std::size_t f = 0; f < std::size(fields); ++f) {
    if (fields[f].first != fields[f].second) {
      return fmt::format("record {}: {} {} came back as {}", index, names[f],
                         escaped(fields[f].first), escaped(fields[f].second));
    }
  }
  return std::nullopt;
}

// Takes one JSON Lines record apart while nlohmann-json parses it: a flat object whose keys
// are the three fields, each once and in order, each holding a string.
class RecordSax {
 public:
  using json = nlohmann::json;

  bool null() { return fail("a null"); }
  bool boolean(bool /*value*/) { return fail("a boolean"); }
  bool number_integer(json::number_integer_t /*value*/) { return fail("a number"); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return fail("a number"); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return fail("a number");
  }
  bool binary(json::binary_t& /*value*/) { return fail("binary data"); }
  bool start_array(std::size_t /*size*/) { return fail("an array"); }
  bool end_array() { return fail("an array"); }
  bool start_object(std::size_t /*size*/) {
    // The flag is never cleared, so each line needs a handler of its own.
    if (opened_) return fail("a nested object");
    opened_ = true;
    return true;
  }
  // An object that closes early is accepted here. The caller finds missing fields by counting the
  // values after the parse.
  bool end_object() { return true; }
  bool key(json::string_t& name) {
    constexpr std::string_view KEYS[] = {"email", "first_name", "last_name"};
    // The count is tested first, which keeps a fourth key from reading past the array. Comparing
    // with the one key due next refuses unknown, repeated and reordered keys in a single test.
    if (keys_ == std::size(KEYS) || name != KEYS[keys_]) {
      return fail("key " + escaped(name) + " where the fields do not have it");
    }
    ++keys_;
    return true;
  }
  bool string(json::string_t& value) {
    // A value is due only when exactly one key waits for it: after the second key, keys_ is 2 and
    // one value is stored, so 1 + 1 matches. A string standing alone on the line fails because no
    // object was opened.
    if (!opened_ || values_.size() + 1 != keys_) return fail("a string outside a field");
    values_.push_back(value);
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  const std::optional<std::string>& error() const { return error_; }
  const std::vector<std::string>& values() const { return values_; }

 private:
  bool fail(std::string_view what) {
    // The first failure is kept, since a later one may only follow from it. The false returned by
    // each failing callback tells the parser to stop.
    if (!error_) error_ = std::string(what);
    return false;
  }

  bool opened_ = false;
  std::size_t keys_ = 0;
  std::vector<std::string> values_;
  std::optional<std::string> error_;
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower(a) == text::to_lower(b);
}

// What SQLite lets the output do: insert into the one table, and nothing else. SQLite may
// compile a VALUES list as a SELECT of its rows, which reads no table (that would be a READ).
struct AllowedInsert {
  std::string schema;
  std::string table;
  // The first action refused: SQLite's action code and its arguments.
  std::string refused;
};

// SQLite calls this while it compiles a statement, once for each action the statement would take,
// so a forbidden one is refused before it can run. For an insert the first argument is the table
// and the database argument is the schema name. SQLite passes null for arguments an action does
// not have, hence the tests before the comparisons.
int allow_only_the_insert(void* data, int action, const char* arg1, const char* arg2,
                          const char* database, const char* /*trigger*/) {
  auto& allowed = *static_cast<AllowedInsert*>(data);
  const bool insert = action == SQLITE_INSERT && arg1 != nullptr && database != nullptr &&
                      equal_ignoring_ascii_case(arg1, allowed.table) &&
                      equal_ignoring_ascii_case(database, allowed.schema);
  if (insert || action == SQLITE_SELECT) return SQLITE_OK;
  // Only the first refusal is recorded, as it names the action that made the statement fail to
  // compile.
  if (allowed.refused.empty()) {
    allowed.refused = fmt::format("action {} ({}, {}, {})", action, arg1 ? arg1 : "-",
                                  arg2 ? arg2 : "-", database ? database : "-");
  }
  return SQLITE_DENY;
}

// sqlite3_close refuses while a statement of the connection is not finalized. The owner of the
// connection must therefore be declared before the owners of its statements, so that it is
// destroyed after them.
struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// SQLite keeps the names that start with "sqlite_" for itself.
bool reserved_by_sqlite(std::string_view table) {
  // Any schema is stripped first, so "shop.sqlite_x" is found as well as "SQLITE_x". Such a name
  // could not be created as the target table, and the check would fail for a reason that has
  // nothing to do with the output.
  const std::size_t dot = table.find('.');
  const std::string_view name = dot == std::string_view::npos ? table : table.substr(dot + 1);
  return text::to_lower(name).starts_with("sqlite_");
}

// The addresses of a generator built from a small input. Bigger inputs only make training
// slower without reaching new code.
constexpr std::size_t GENERATOR_INPUT_LIMIT = 512;
// The bytes are, in order, the minimum length, the maximum length, the flags, two shares of the
// source mix and the number of addresses. Changing this layout changes what every saved input
// means.
constexpr std::size_t SETTINGS_BYTES = 6;

void check_generator(Bytes input, Problems& problems) {
  if (input.size() < SETTINGS_BYTES || input.size() > GENERATOR_INPUT_LIMIT) return;
  // Lengths run a little past the longest names so that both ends of the range get hit.
  const std::uint64_t min_length = std::uint64_t{input[0]} % 40;
  const std::uint64_t max_length = std::uint64_t{input[1]} % 40;
  const bool fast = (input[2] & 1) != 0;
  const bool ascii = (input[2] & 2) != 0;
  // The third share is whatever is left of 100, computed as an int and cut to eight bits. Shares
  // of 35 and 35 leave 30, while 200 and 100 give -200, which becomes 56, so mixes that do not add
  // up to 100 reach the generator too.
  const SourceMix mix{input[3], input[4], static_cast<std::uint8_t>(100 - input[3] - input[4])};
  const std::size_t count = std::size_t{input[5]} % 32 + 1;

  std::vector<std::string> names;
  std::vector<std::string> domains;
  // A line beginning with '@' is a domain and any other line is a name. Domains go to the
  // generator as they stand, without the list loader's tests, so they may be empty or hold another
  // '@'.
  for (std::string& line : split_input(input.subspan(SETTINGS_BYTES), '\n')) {
    if (line.starts_with('@')) {
      domains.push_back(line.substr(1));
    } else {
      names.push_back(std::move(line));
    }
  }
  // Without a domain line the addresses are expected at EXAMPLE_DOMAIN, so the comparison list
  // gets that one entry while the generator is still given the empty list.
  std::vector<std::string> used_domains = domains;
  if (used_domains.empty()) used_domains.emplace_back(EXAMPLE_DOMAIN);

  Rng rng = seeded_rng(input);
  Generator generator =
      Generator::create(names, domains, rng, ascii ? NameScript::Ascii : NameScript::Unicode);
  if (generator.with_filter(1000, 0.01)) {
    problems.push_back("with_filter(1000, 0.01) failed");
    return;
  }
  generator.with_fast_mode(fast).with_source_mix(mix).with_length_range(min_length, max_length);

  std::set<std::string> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string email = generator.generate_email();
    if (!seen.insert(email).second) problems.push_back("repeated address " + escaped(email));
    // A domain may itself hold '@', so every domain the address ends with is a candidate.
    bool fits = false;
    bool has_domain = false;
    bool clean_user = false;
    std::optional<std::string> user_problem;
    for (const std::string& domain : used_domains) {
      if (email.size() <= domain.size() || !email.ends_with(domain) ||
          email[email.size() - domain.size() - 1] != '@') {
        continue;
      }
      has_domain = true;
      const std::string_view user =
          std::string_view(email).substr(0, email.size() - domain.size() - 1);
      if (auto problem = user_part_problem(user, ascii)) {
        user_problem = std::move(problem);
      } else {
        clean_user = true;
      }
      if (min_length > max_length) {
        // No user part can fit, so every address is the "user" fallback.
        const std::string_view digits = user.substr(std::min<std::size_t>(user.size(), 4));
        // Something must follow "user", and digits only: "user17" fits, "user" alone does not.
        // Taking the smaller of the size and 4 above keeps substr from throwing on a shorter user
        // part.
        fits = fits || (user.starts_with("user") && !digits.empty() &&
                        digits.find_first_not_of("0123456789") == std::string_view::npos);
      } else {
        // Lengths are counted in bytes. A user part ending in a digit is taken as numbered and may
        // lie outside the range, so the length is enforced only on those that end in something
        // else.
        fits = fits || (user.size() >= min_length && user.size() <= max_length) ||
               ends_with_digit(user);
      }
    }
    if (has_domain && !clean_user) {
      problems.push_back("user part of " + escaped(email) + " " + user_problem.value_or(""));
    }
    if (!has_domain) {
      problems.push_back("address " + escaped(email) + " is not at one of the domains");
    } else if (!fits) {
      problems.push_back(fmt::format("user part of {} is outside {}..{} and not numbered",
                                     escaped(email), min_length, max_length));
    }
  }
}

}  // namespace

// N separators give N + 1 pieces, so "a\n" is "a" and an empty piece, and joining the pieces with
// the separator gives the input back. Empty input is the exception and gives no piece at all. The
// pieces are copies and do not depend on the input staying alive.
std::vector<std::string> split_input(Bytes input, char separator) {
  std::vector<std::string> pieces;
  if (input.empty()) return pieces;
  const std::string_view text = as_text(input);
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::optional<std::string> list_entry_problem(std::string_view entry, bool domain) {
  if (entry.empty()) return "empty entry";
  const auto cps = decode_all(entry);
  if (!cps) return "entry " + escaped(entry) + " is not valid UTF-8";
  if (text::is_white_space(cps->front().value) || text::is_white_space(cps->back().value)) {
    return "entry " + escaped(entry) + " is not trimmed";
  }
  if (entry.find('\n') != std::string_view::npos) {
    return "entry " + escaped(entry) + " holds a line feed";
  }
  // Names are finished here. Everything below is a rule for host names and would refuse ordinary
  // names, beginning with the need for a full stop.
  if (!domain) {
    if (entry.front() == '#') return "entry " + escaped(entry) + " is a comment";
    return std::nullopt;
  }
  const std::string label = "domain " + escaped(entry);
  if (entry.find('.') == std::string_view::npos) return label + " has no full stop";
  if (entry.size() > MAX_DOMAIN_BYTES) return label + " is too long for an address";
  if (text::to_lower(entry) != entry) return label + " is not in lower case";
  // Only ASCII is restricted here; other characters are left to the IDNA2008 conversion below.
  // This also refuses a NUL, so the C string handed to libidn2 ends where the entry ends.
  for (const CodePoint& cp : *cps) {
    if (cp.value < 0x80 && !is_ascii_letter(cp.value) && !is_ascii_digit(cp.value) &&
        cp.value != '-' && cp.value != '.') {
      return label + " holds a character no host name has";
    }
  }
  // The length and hyphen rules hold for the form on the wire, where a label of 28 CJK
  // characters (84 bytes of UTF-8) is "xn--" and 57 characters.
  const std::string unicode(entry);
  std::uint8_t* lookup = nullptr;
  // The flags turn off the TR46 mapping and have the input brought to NFC first, so the entry has
  // to be a valid IDNA2008 name as written rather than after a mapping has repaired it.
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(unicode.c_str()), &lookup,
                                    IDN2_NO_TR46 | IDN2_NFC_INPUT);
  // The result is copied before libidn2's buffer is freed, because the label loop below keeps
  // taking views of it. On failure the pointer is not read at all.
  const std::string ace = status == IDN2_OK ? reinterpret_cast<const char*>(lookup) : "";
  idn2_free(lookup);
  if (status != IDN2_OK) {
    return label + " is no IDNA2008 host name (" + idn2_strerror(status) + ")";
  }
  // Each label of the ACE form: not empty, at most 63 bytes, no hyphen at either end, and
  // letters, digits and hyphens only; the last ends in a letter.
  for (std::size_t start = 0;;) {
    // Each turn takes the label up to the next dot. "a..b" leaves an empty middle label and a name
    // ending in a dot an empty last one, so the first test below covers both. The last label is
    // the one with no dot after it.
    const std::size_t dot = ace.find('.', start);
    const std::string_view part =
        std::string_view(ace).substr(start, dot == std::string::npos ? dot : dot - start);
    if (part.empty()) return label + " has an empty label";
    if (part.size() > 63) return label + " has a label over 63 bytes in ACE form";
    if (part.front() == '-' || part.back() == '-') {
      return label + " has a label with a hyphen at an end";
    }
    for (const char c : part) {
      const auto b = static_cast<unsigned char>(c);
      if (!is_ascii_letter(b) && !is_ascii_digit(b) && b != '-') {
        return label + " has an ACE form with a character no host name has";
      }
    }
    if (dot == std::string::npos) {
      if (!is_ascii_letter(static_cast<unsigned char>(part.back()))) {
        return label + " has a top-level label that does not end in a letter";
      }
      break;
    }
    start = dot + 1;
  }
  return std::nullopt;
}

std::optional<std::string> sentences_problem(std::string_view corpus,
                                             const std::vector<std::string_view>& sentences) {
  // Compared as addresses, since a view from elsewhere must be caught, not compared as a
  // pointer into another object.
  const auto base = reinterpret_cast<std::uintptr_t>(corpus.data());
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string_view s = sentences[i];
    const auto where = reinterpret_cast<std::uintptr_t>(s.data());
    const std::string label = fmt::format("sentence {} {}", i, escaped(s));
    if (s.empty()) return label + " is empty";
    // The tests go in an order that keeps the unsigned subtractions from wrapping: not before the
    // corpus, not past its end, then room for the whole sentence. In a corpus of 10 bytes, a view
    // at offset 8 with 3 bytes fails because 10 - 8 = 2 is less than 3.
    if (where < base || where - base > corpus.size() || corpus.size() - (where - base) < s.size()) {
      return label + " is not a view into the corpus";
    }
    const std::size_t offset = where - base;
    if (offset < previous_end) return label + " overlaps or precedes the sentence before it";
    // Testing every gap proves that splitting lost nothing. In "Hi all. Bob" the sentences are
    // bytes 0 to 7 and 8 to 11, and the gap is the single space at byte 7. Only the last sentence,
    // here "Bob", may lack a mark.
    const std::string_view gap = corpus.substr(previous_end, offset - previous_end);
    if (!is_all_white_space(gap)) return label + " follows a gap that is not white space";
    if (!is_trimmed(s)) return label + " is not trimmed";
    const bool last = i + 1 == sentences.size();
    if (!last && s.back() != '.' && s.back() != '!' && s.back() != '?') {
      return label + " ends without a sentence mark";
    }
    previous_end = offset + s.size();
  }
  // With no sentences at all previous_end is still 0, so the whole corpus has to be white space.
  if (!is_all_white_space(corpus.substr(previous_end))) {
    return "the text after the last sentence is not white space";
  }
  return std::nullopt;
}

std::optional<std::string> outcome_problem(const ParseOutcome& outcome) {
  using Kind = ParseOutcome::Kind;
  const int kind = static_cast<int>(outcome.kind);
  // The range relies on Run being the first kind and UsageError the last. A kind added outside
  // those two is reported as unknown until the bounds are moved.
  if (kind < static_cast<int>(Kind::Run) || kind > static_cast<int>(Kind::UsageError)) {
    return fmt::format("unknown outcome kind {}", kind);
  }
  const int expected_code = outcome.kind == Kind::UsageError ? 2 : 0;
  if (outcome.exit_code() != expected_code) {
    return fmt::format("outcome kind {} has exit code {}", kind, outcome.exit_code());
  }
  const std::string& text = outcome.text;
  if (outcome.kind == Kind::Run) {
    if (!text.empty()) return "a run outcome carries text " + escaped(text);
    const Args& args = outcome.args;
    if (args.capacity == 0) return "a run with capacity 0";
    // Written as a negated range because every comparison with NaN is false: NaN fails the inner
    // test and is reported, while fpr <= 0.0 || fpr >= 1.0 would let it through.
    if (!(args.fpr > 0.0 && args.fpr < 1.0)) return fmt::format("a run with fpr {}", args.fpr);
    for (const auto* path : {&args.output, &args.names_file, &args.domains_file}) {
      if (*path && (*path)->empty()) return "a run with an empty path";
    }
    if (args.memory == std::uint64_t{0}) return "a run with a memory budget of 0";
    // The index counts from 0, so with 4 shards the valid ones are 0 to 3.
    if (args.shard() && args.shard()->index >= args.shard()->count) {
      return fmt::format("a run as shard {} of {}", args.shard()->index, args.shard()->count);
    }
    return std::nullopt;
  }
  if (text.empty() || text.back() != '\n') {
    return fmt::format("outcome kind {} has text {} not ending in a line feed", kind,
                       escaped(text));
  }
  if (outcome.kind == Kind::UsageError && !text.starts_with("error: ")) {
    return "usage error text " + escaped(text) + " does not start with \"error: \"";
  }
  if (outcome.kind == Kind::Version && text != "corvane " CORVANE_VERSION "\n") {
    return "version text " + escaped(text);
  }
  return std::nullopt;
}

std::optional<std::string> display_name_problem(std::string_view display, bool ascii) {
  const auto cps = decode_all(display);
  if (!cps) return "display name " + escaped(display) + " is not valid UTF-8";
  for (const CodePoint& cp : *cps) {
    // Besides the ASCII controls this covers DEL and the C1 controls up to U+009F. An empty
    // display name passes, as it must for numbered addresses, whose records show no names.
    if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) {
      return "display name " + escaped(display) + " holds a control character";
    }
    if (ascii && cp.value >= 0x80) {
      return "display name " + escaped(display) + " is not ASCII in ASCII mode";
    }
  }
  return std::nullopt;
}

std::optional<std::string> csv_problem(std::string_view written,
                                       const std::vector<PersonRecord>& expected) {
  const CsvRead read = read_csv(written);
  if (read.error) return *read.error;
  if (read.records.empty()) return "CSV without a header line";
  const CsvRecord& header = read.records.front();
  if (header.size() != 3 || header[0].text != "email" || header[1].text != "first_name" ||
      header[2].text != "last_name") {
    return "CSV header " + escaped(written.substr(0, written.find('\n')));
  }
  // The header is one of the records, so the first data row is at index 1. The subtraction cannot
  // wrap because a text without records has returned already.
  if (read.records.size() - 1 != expected.size()) {
    return fmt::format("CSV of {} records for {}", read.records.size() - 1, expected.size());
  }
  for (std::size_t r = 0; r < expected.size(); ++r) {
    const CsvRecord& fields = read.records[r + 1];
    if (fields.size() != 3) return fmt::format("CSV record {} has {} fields", r, fields.size());
    for (const CsvField& field : fields) {
      if (field.text.empty() && !field.quoted) {
        return fmt::format("CSV record {} has an empty field without quotes (NULL to COPY)", r);
      }
    }
    if (auto difference =
            record_difference(r, expected[r], fields[0].text, fields[1].text, fields[2].text)) {
      return "CSV " + *difference;
    }
  }
  return std::nullopt;
}

std::optional<std::string> jsonl_problem(std::string_view written,
                                         const std::vector<PersonRecord>& expected) {
  if (!written.empty() && !written.ends_with('\n')) return "JSON Lines without a final line feed";
  std::size_t r = 0;
  for (std::size_t start = 0; start < written.size(); ++r) {
    // A line feed is always found, because the text is known to end in one. Without that test, end
    // could be npos and end + 1 would wrap to 0, starting the loop over.
    const std::size_t end = written.find('\n', start);
    const std::string_view line = written.substr(start, end - start);
    start = end + 1;
    if (r == expected.size()) return "JSON Lines with more records than written";
    RecordSax sax;
    const bool parsed = nlohmann::json::sax_parse(line, &sax);
    // The count is needed as well as the parse: an object with just the first key is valid JSON
    // and breaks no rule of the handler, yet leaves only one value to compare.
    if (!parsed || sax.error() || sax.values().size() != 3) {
      return fmt::format("JSON line {} {}: {}", r, escaped(line),
                         sax.error().value_or("not the three fields"));
    }
    const std::vector<std::string>& v = sax.values();
    if (auto difference = record_difference(r, expected[r], v[0], v[1], v[2])) {
      return "JSON " + *difference;
    }
  }
  if (r != expected.size()) {
    return fmt::format("JSON Lines of {} records for {}", r, expected.size());
  }
  return std::nullopt;
}

std::optional<std::string> sql_problem(std::string_view written, std::string_view table,
                                       const std::vector<PersonRecord>& expected) {
  sqlite3* opened = nullptr;
  const int open_status = sqlite3_open(":memory:", &opened);
  // The handle is owned before the status is looked at, because sqlite3_open can hand back a
  // connection that needs closing even when it fails.
  const std::unique_ptr<sqlite3, SqliteClose> db(opened);
  if (open_status != SQLITE_OK) return "SQLite cannot open a database in memory";
  auto run = [&](const std::string& sql) -> std::optional<std::string> {
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
      return std::nullopt;
    }
    // The message belongs to SQLite, so it is copied into the error text before being freed.
    // sqlite3_free accepts null, which covers a refusal that came without a message.
    std::string error = fmt::format("SQLite refused {}: {}", escaped(sql),
                                    message != nullptr ? message : "no message");
    sqlite3_free(message);
    return error;
  };
  // The name is split at its first full stop. "shop.people" becomes the schema shop, attached as a
  // second database in memory, and the table people; a plain "people" is looked for in main.
  const std::size_t dot = table.find('.');
  AllowedInsert allowed{"main", std::string(table), {}};
  if (dot != std::string_view::npos) {
    allowed.schema = table.substr(0, dot);
    allowed.table = table.substr(dot + 1);
    // SQLite has these two databases already.
    if (!equal_ignoring_ascii_case(allowed.schema, "main") &&
        !equal_ignoring_ascii_case(allowed.schema, "temp")) {
      if (auto error = run("ATTACH DATABASE ':memory:' AS " + quote_table_name(allowed.schema))) {
        return error;
      }
    }
  }
  const std::string quoted = quote_table_name(table);
  constexpr std::string_view COLUMNS = " (email TEXT, first_name TEXT, last_name TEXT)";
  if (auto error = run("CREATE TABLE " + quoted + std::string(COLUMNS))) return error;
  // An insert that leaves the schema out must not find the table all the same: SQLite looks in
  // temp first, where a table of the same name (which the insert may not touch) takes it.
  if (dot != std::string_view::npos && !equal_ignoring_ascii_case(allowed.schema, "temp")) {
    if (auto error =
            run("CREATE TEMP TABLE " + quote_table_name(allowed.table) + std::string(COLUMNS))) {
      return error;
    }
  }

  // Set only after the tables exist, since it would refuse the ATTACH and CREATE statements above.
  // It is taken away again before the rows are read back, because that SELECT reports reads of the
  // table, which it refuses too.
  sqlite3_set_authorizer(db.get(), allow_only_the_insert, &allowed);
  std::size_t statements = 0;
  const char* at = written.data();
  const char* const end = written.data() + written.size();
  while (at < end) {
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    // SQLite compiles one statement at a time and sets tail to the first byte after it, which is
    // where the next turn begins. The length is passed because the view need not end in a NUL.
    const int status =
        sqlite3_prepare_v2(db.get(), at, static_cast<int>(end - at), &prepared, &tail);
    const SqliteStatement statement(prepared);
    if (status != SQLITE_OK) {
      return fmt::format("SQL statement {} does not compile in SQLite: {}{}, at {}", statements,
                         sqlite3_errmsg(db.get()),
                         allowed.refused.empty() ? "" : " (refused " + allowed.refused + ")",
                         escaped(written.substr(static_cast<std::size_t>(at - written.data()))));
    }
    if (!statement) break;  // only white space is left
    // An insert returns no rows, so a single step runs it to the end and anything but SQLITE_DONE
    // is a failure, such as a broken constraint.
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
      return fmt::format("SQL statement {} fails in SQLite: {}", statements,
                         sqlite3_errmsg(db.get()));
    }
    ++statements;
    at = tail;
  }
  sqlite3_set_authorizer(db.get(), nullptr, nullptr);
  // Rounds up: if a statement held 10 rows, 21 rows would need (21 + 9) / 10 = 3 statements and 20
  // rows 2. No rows need no statement. The limit comes from the format's own constant, so the
  // check follows when that changes.
  const std::size_t expected_statements =
      (expected.size() + SQL_ROWS_PER_STATEMENT - 1) / SQL_ROWS_PER_STATEMENT;
  if (statements != expected_statements) {
    return fmt::format("SQL of {} statements for {} rows", statements, expected.size());
  }

  sqlite3_stmt* prepared = nullptr;
  // A new table numbers its rows as they are inserted, so ordering by rowid gives them back in the
  // order written. Without it SQL promises no order, and comparing by position would mean nothing.
  const std::string select =
      "SELECT email, first_name, last_name FROM " + quoted + " ORDER BY rowid";
  if (sqlite3_prepare_v2(db.get(), select.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    return fmt::format("SQLite cannot read the table back: {}", sqlite3_errmsg(db.get()));
  }
  const SqliteStatement rows(prepared);
  std::size_t r = 0;
  // The loop ends at any result other than a row, an error included. Comparing the count
  // afterwards is what catches a read that stopped early.
  for (; sqlite3_step(rows.get()) == SQLITE_ROW; ++r) {
    if (r == expected.size()) return "the SQL table holds more rows than written";
    std::string_view fields[3];
    for (int c = 0; c < 3; ++c) {
      if (sqlite3_column_type(rows.get(), c) != SQLITE_TEXT) {
        return fmt::format("SQL row {} column {} is not text", r, c);
      }
      // The size comes from sqlite3_column_bytes, not from a search for a terminator, so a value
      // holding a NUL is compared in full. SQLite owns the bytes only until the next step, so they
      // are compared within the same turn.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), c));
      fields[c] = {data, static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), c))};
    }
    if (auto difference = record_difference(r, expected[r], fields[0], fields[1], fields[2])) {
      return "SQL " + *difference;
    }
  }
  if (r != expected.size()) {
    return fmt::format("the SQL table holds {} rows for {}", r, expected.size());
  }
  return std::nullopt;
}

Problems check_lists(Bytes input) {
  Problems problems;
  const std::string_view bytes = as_text(input);
  const auto path = write_input_file(bytes);
  if (!path) return {fmt::format("cannot write the input file: {}", std::strerror(errno))};
  // Read once and used for all three loads, as the lines that count as entries do not depend on
  // what is loaded from them.
  const std::vector<std::string> lines = read_by_lines(bytes);
  struct Load {
    std::string what;
    bool domains;
    HostForm form;
  };
  const Load loads[] = {{"load_names", false, HostForm::Unicode},
                        {"load_domains", true, HostForm::Unicode},
                        {"load_domains (ASCII)", true, HostForm::Ascii}};
  for (const Load& load : loads) {
    auto loaded = load.domains ? load_domains(*path, load.form) : load_names(*path);
    if (!loaded.ok()) {
      problems.push_back(load.what + " failed: " + loaded.error().display());
      continue;
    }
    const std::vector<std::string>& entries = loaded.value().entries;
    const DropReport& dropped = loaded.value().dropped;
    for (const std::string& entry : entries) {
      if (auto problem = list_entry_problem(entry, load.domains)) {
        problems.push_back(load.what + ": " + *problem);
      }
      if (load.form == HostForm::Ascii && std::any_of(entry.begin(), entry.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
          })) {
        problems.push_back(load.what + ": " + escaped(entry) + " is not ASCII");
      }
    }
    // Names are the lines as they are; domains the lines that make a host name, each once.
    std::vector<std::string> expected;
    // Made anew for every load, since the Unicode and the ASCII form of a list each drop their own
    // repeats. The first spelling in file order stays, and later ones that fold to the same text
    // are left out.
    std::set<std::string> seen;
    for (const std::string& line : lines) {
      if (!load.domains) {
        expected.push_back(line);
        continue;
      }
      std::string_view reason;
      // Domains that one caseless comparison makes equal are one domain.
      if (auto host = normalize_domain(line, load.form, reason);
          host && seen.insert(text::fold_case(*host)).second) {
        expected.push_back(*host);
      }
    }
    if (entries != expected) {
      // Stops at the first difference or at the end of the shorter list. If one list is merely
      // longer, i is the other's size and the report shows "none" for that side.
      std::size_t i = 0;
      while (i < entries.size() && i < expected.size() && entries[i] == expected[i]) ++i;
      problems.push_back(fmt::format(
          "{} gave {} entries, a line-by-line reading {}; first difference at entry {}: {} vs {}",
          load.what, entries.size(), expected.size(), i,
          i < entries.size() ? escaped(entries[i]) : "none",
          i < expected.size() ? escaped(expected[i]) : "none"));
    }
    // Ties the report to both ends: total must count the lines that are entries, and what was not
    // dropped must equal what was returned. Of 5 lines with one repeated domain and one that is no
    // host name, 2 are dropped and 3 entries stay.
    if (dropped.total != lines.size() || dropped.total - dropped.dropped() != entries.size()) {
      problems.push_back(
          fmt::format("{} reports {} dropped of {} lines, for {} lines and {} entries", load.what,
                      dropped.dropped(), dropped.total, lines.size(), entries.size()));
    }
  }
  return problems;
}

// The input is read twice, once by split_sentences directly and once through training on its
// lines. Both must agree on the number of sentences, and the words that can start them are then
// the only ones the model and its cache may give out.
Problems check_markov(Bytes input) {
  Problems problems;
  const std::vector<std::string> names = split_input(input, '\n');
  // Training joins the names with line feeds, which gives back the input itself.
  const std::string_view corpus = as_text(input);
  const std::vector<std::string_view> sentences = split_sentences(corpus);
  if (auto problem = sentences_problem(corpus, sentences)) problems.push_back(*problem);

  const MarkovNameModel model = MarkovNameModel::train(names);
  if (model.sentence_count() != sentences.size()) {
    problems.push_back(fmt::format("the model saw {} sentences, split_sentences gave {}",
                                   model.sentence_count(), sentences.size()));
  }
  const std::set<std::string_view> starts = start_words(sentences);
  Rng rng = seeded_rng(input);
  // The limits 0 and 1 lie below the shortest word allowed, so a word made under either of them is
  // wrong whatever it is. The rest run from the shortest word to well past the cache's limit.
  constexpr std::array<std::size_t, 7> LIMITS = {0, 1, 2, 3, 8, 15, 64};
  for (const std::size_t max_bytes : LIMITS) {
    for (int draw = 0; draw < 4; ++draw) {
      const auto word = model.generate(max_bytes, rng);
      // Having no word to give is a valid answer, so the check judges only the words that come
      // back. Several draws per limit give different walks a chance to go wrong.
      if (!word) continue;
      const std::string label = fmt::format("generate({}) gave {}", max_bytes, escaped(*word));
      if (word->size() < 2 || word->size() > max_bytes) problems.push_back(label + ": bad length");
      if (*word == MarkovNameModel::END) problems.push_back(label + ": the END marker");
      if (*word == MarkovNameModel::BEGIN) problems.push_back(label + ": the BEGIN marker");
      if (!starts.contains(*word)) problems.push_back(label + ": not a start word");
    }
  }

  // A cache name is a start word of 2 to 15 bytes, all letters, with its first character
  // capitalised.
  std::set<std::string> acceptable;
  for (const std::string_view word : starts) {
    if (word.size() < 2 || word.size() > NameCache::MAX_BYTES) continue;
    const auto cps = decode_all(word);
    if (!cps) continue;
    bool letters = true;
    // The same test must hold for the whole word: one digit, hyphen or full stop keeps a start
    // word out. A one-word sentence such as "Ann." therefore has no place in the cache with its
    // mark attached.
    for (const CodePoint& cp : *cps) letters = letters && text::is_alphabetic(cp.value);
    if (letters) acceptable.insert(text::upper_first_char(word));
  }
  const NameCache cache = NameCache::build(model, rng);
  // Each attempt can add at most one name, so more names than attempts cannot be right. An empty
  // cache is accepted, as there may be no start word of the right kind.
  if (cache.size() > NameCache::ATTEMPTS) {
    problems.push_back(fmt::format("the name cache holds {} names", cache.size()));
  }
  for (const std::string& name : cache.names()) {
    if (name.size() < 2 || !acceptable.contains(name)) {
      problems.push_back("cache name " + escaped(name) +
                         " is not a capitalised alphabetic start word of 2 to 15 bytes");
    }
  }
  return problems;
}

// The two result lists do not say which entry a name came from, so firsts and lasts walk them in
// step with the entries. "Ann Lee", "Bob" and "Cy Day" have to give the first names Ann, Bob, Cy
// and the last names Lee, Day: a single word uses up a first name only, and a blank entry nothing.
Problems check_names(Bytes input) {
  Problems problems;
  const std::vector<std::string> entries = split_input(input, '\n');
  const SplitNames split = split_names(entries);
  std::size_t firsts = 0;
  std::size_t lasts = 0;
  for (const std::string& entry : entries) {
    const auto words = words_of(entry);
    if (words.empty()) continue;
    const std::string label = "entry " + escaped(entry);
    if (firsts >= split.first.size()) {
      problems.push_back(label + " has no first name");
      break;
    }
    const std::string& first = split.first[firsts++];
    if (words.size() == 1) {
      // A single-word entry is compared whole, with any white space around the word, whereas
      // longer entries are compared by their first and last words.
      if (first != entry) problems.push_back(label + " became first name " + escaped(first));
      continue;
    }
    if (first != words.front()) problems.push_back(label + " gave first name " + escaped(first));
    if (lasts >= split.last.size()) {
      problems.push_back(label + " has no last name");
      break;
    }
    const std::string& last = split.last[lasts++];
    if (last != words.back()) problems.push_back(label + " gave last name " + escaped(last));
  }
  const std::vector<std::string> first_defaults = {"John", "Jane", "Bob"};
  const std::vector<std::string> last_defaults = {"Smith", "Doe", "Johnson"};
  // With no usable entry the fixed default names are expected, otherwise exactly as many names as
  // were counted. This also finds surplus names at the end of the list, which the walk above never
  // looks at.
  if (firsts == 0 ? split.first != first_defaults : split.first.size() != firsts) {
    problems.push_back(
        fmt::format("{} first names for {} entries with a word", split.first.size(), firsts));
  }
  if (lasts == 0 ? split.last != last_defaults : split.last.size() != lasts) {
    problems.push_back(fmt::format("{} last names for {} entries with two or more words",
                                   split.last.size(), lasts));
  }
  // The same bytes are then read a second way, as six settings followed by name and domain lines.
  check_generator(input, problems);
  return problems;
}

Problems check_cli(Bytes input) {
  Problems problems;
  // NUL separates the arguments because it is the one byte an argument of a real command line
  // cannot hold. Every other byte, line feeds included, can reach the parser. Empty input is a
  // command line with no arguments.
  const std::vector<std::string> argv = split_input(input, '\0');
  const ParseOutcome outcome = parse_arguments(argv);
  if (auto problem = outcome_problem(outcome)) problems.push_back(*problem);
  // The parser builds its option table afresh each call; nothing may carry over.
  const ParseOutcome again = parse_arguments(argv);
  if (again.kind != outcome.kind || again.text != outcome.text) {
    problems.push_back("a second parse of the same arguments gave a different outcome");
  }
  return problems;
}

namespace {

// Reads MySQL's SQL as its manual describes it, from `at`; every read returns false on what
// MySQL would not read as intended.
class MysqlReader {
 public:
  explicit MysqlReader(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  std::size_t at() const { return at_; }
  bool literal(std::string_view expected) {
    // The position stays put on a mismatch, so a caller can try one text and then another at the
    // same place, as the row loop does with ";\n" and ",\n". The other reads may stop partway,
    // after which the reader is good only for reporting where it is.
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  // `name` or `schema`.`name`, as one text with a full stop between the parts.
  bool identifier(std::string& out) {
    // Each turn reads one quoted part and goes on only if a full stop follows. A doubled backquote
    // stands for one, so `a``b`.`c` gives a`b.c, which can be compared with the table name as it
    // was given.
    out.clear();
    for (;;) {
      if (!literal("`")) return false;
      for (;;) {
        if (at_ == text_.size()) return false;
        const char c = text_[at_++];
        if (c != '`') {
          out += c;
        } else if (at_ < text_.size() && text_[at_] == '`') {
          out += '`';
          ++at_;
        } else {
          break;
        }
      }
      if (!literal(".")) return true;
      out += '.';
    }
  }
  // Undoes both ways of writing a quote, doubled and after a backslash, so 'it''s' and 'it\'s'
  // both give it's. Returns true only at a closing quote; a text or an escape cut off by the end
  // is a failure.
  bool string(std::string& out) {
    out.clear();
    if (!literal("'")) return false;
    for (;;) {
      if (at_ == text_.size()) return false;
      const char c = text_[at_++];
      if (c == '\\') {
        if (at_ == text_.size()) return false;
        const char e = text_[at_++];
        switch (e) {
          case '0':
            out += '\0';
            break;
          case 'b':
            out += '\b';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'Z':
            out += '\x1A';
            break;
          case '%':
          case '_':
            // MySQL keeps the backslash of these two escapes outside a pattern, so \% is read as
            // two characters. A writer that escaped a percent sign would thus be caught as a
            // difference in the field.
            out += '\\';
            out += e;
            break;
          default:
            // Before any other character MySQL drops the backslash and keeps the character, which
            // covers the escaped backslash and the escaped quotes.
            out += e;
            break;
        }
      } else if (c == '\'') {
        if (at_ < text_.size() && text_[at_] == '\'') {
          out += '\'';
          ++at_;
        } else {
          return true;
        }
      } else {
        out += c;
      }
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// The text is matched token by token, with the exact spaces and line feeds between them, so a
// change to the layout of the MySQL output needs the same change here.
std::optional<std::string> mysql_problem(std::string_view written, std::string_view table,
                                         const std::vector<PersonRecord>& expected) {
  MysqlReader in(written);
  if (!in.literal("SET NAMES utf8mb4;\n")) return "MySQL SQL without SET NAMES utf8mb4 first";
  std::size_t row = 0;
  std::size_t statements = 0;
  std::string name;
  std::string fields[3];
  while (!in.done()) {
    if (!in.literal("INSERT INTO ") || !in.identifier(name) ||
        !in.literal(" (email, first_name, last_name) VALUES\n")) {
      return fmt::format("MySQL statement {} does not begin as an insert, at byte {}", statements,
                         in.at());
    }
    if (name != table) return fmt::format("MySQL inserts into {}, not {}", escaped(name), table);
    ++statements;
    for (;;) {
      if (!in.literal("(") || !in.string(fields[0]) || !in.literal(", ") || !in.string(fields[1]) ||
          !in.literal(", ") || !in.string(fields[2]) || !in.literal(")")) {
        return fmt::format("MySQL row {} cannot be read, at byte {}", row, in.at());
      }
      // Tested before the row is used as an index, as the text may hold more rows than expected.
      if (row == expected.size()) return "the MySQL SQL holds more rows than written";
      if (auto difference =
              record_difference(row, expected[row], fields[0], fields[1], fields[2])) {
        return "MySQL " + *difference;
      }
      ++row;
      // A semicolon ends the statement and a comma promises another row, so a trailing comma fails
      // at the opening parenthesis of the next turn. Since a row is read before either is looked
      // for, a statement without rows fails too.
      if (in.literal(";\n")) break;
      if (!in.literal(",\n"))
        return fmt::format("MySQL row {} ends badly, at byte {}", row, in.at());
    }
  }
  if (row != expected.size()) {
    return fmt::format("the MySQL SQL holds {} rows for {}", row, expected.size());
  }
  const std::size_t wanted =
      (expected.size() + SQL_ROWS_PER_STATEMENT - 1) / SQL_ROWS_PER_STATEMENT;
  if (statements != wanted) {
    return fmt::format("MySQL SQL of {} statements for {} rows", statements, expected.size());
  }
  return std::nullopt;
}

// Captures what an encoder writes.
class CapturedFile final : public Destination {
 public:
  std::optional<IoError> put(std::string_view bytes) override {
    bytes_.append(bytes);
    return std::nullopt;
  }
  // Only records that it was called, which lets the caller see that the encoder passed its own
  // commit on to the file beneath it.
  std::optional<IoError> commit() override {
    committed_ = true;
    return std::nullopt;
  }
  std::string bytes_;
  bool committed_ = false;
};

std::optional<std::string> parquet_problem(const Format& format, const AddressList& list,
                                           const NameDisplays& displays,
                                           const std::vector<PersonRecord>& expected) {
  CapturedFile file;
  const std::unique_ptr<Destination> encoder = format.encoder(file);
  if (!encoder) return "no encoder";
  // In two blocks, as the record writer may hand them over.
  const std::size_t half = list.size() / 2;
  // Five rows are split into 0 to 2 and 2 to 5. A single row makes the first block empty, so the
  // encoder also has to cope with a block of no rows. Each block starts from an empty buffer and
  // is told the number of its first row.
  for (const auto& [begin, end] : {std::pair{std::size_t{0}, half}, std::pair{half, list.size()}}) {
    std::string written;
    format.append(written, Records{list, &displays}, begin, end, begin);
    if (encoder->put(written)) return "the encoder failed";
  }
  // The file can be read only after the commit, since Parquet keeps its metadata at the end of the
  // file.
  if (encoder->commit() || !file.committed_) return "the encoder did not commit";
  const ParquetRead read = read_parquet(file.bytes_);
  if (read.error) return *read.error;
  const ParquetTable& t = read.table;
  if (t.names != std::vector<std::string>{"email", "first_name", "last_name"}) return "columns";
  if (t.columns[0].size() != expected.size()) {
    return fmt::format("{} rows for {}", t.columns[0].size(), expected.size());
  }
  for (std::size_t r = 0; r < expected.size(); ++r) {
    if (auto difference =
            record_difference(r, expected[r], t.columns[0][r], t.columns[1][r], t.columns[2][r])) {
      return *difference;
    }
  }
  return std::nullopt;
}

// Byte 0 picks the format and its variant, byte 1 the options; then comes a line with the table
// name, and the rest is a names file. Options of 0x25 set bits 0 and 2, ASCII mode and a second
// SQL statement, and the upper half, 2, asks for 3 generated records. Inputs the program would
// turn away return no problems.
Problems check_records(Bytes input) {
  constexpr std::size_t SETTINGS = 2;
  if (input.size() < SETTINGS) return {};
  const std::span<const FormatRow> formats = format_rows();
  // The remainder picks the format and the quotient is left to pick the variant, so all dialects
  // and codecs can be reached without another settings byte. With 4 formats, a byte of 5 would
  // mean format 1 in variant 1.
  const FormatRow& format_row = formats[input[0] % formats.size()];
  // SQL in either dialect: the standard one run by SQLite, MySQL's read by its manual's rules.
  const bool mysql = format_row.uses_sql_dialect && (input[0] / formats.size()) % 2 == 1;
  const std::uint8_t options = input[1];
  const bool ascii = (options & 1) != 0;
  const NameModel model = (options & 2) != 0 ? NameModel::Letters : NameModel::Words;
  const bool past_one_statement = (options & 4) != 0;
  // An empty length range (--min-length above --max-length) makes every address a numbered
  // `user` one, whose record shows no names.
  const bool no_length = (options & 8) != 0;
  // A few records drawn the way a run draws them: from the list, the pool and fresh names.
  const std::size_t generated = std::size_t{options} / 16 + 1;

  const std::string_view rest = as_text(input.subspan(SETTINGS));
  // Without a line feed the whole rest is the table name. The same clamping below keeps the start
  // of the names file within the text, so that file is then empty.
  const std::size_t line_end = std::min(rest.find('\n'), rest.size());
  std::string table(rest.substr(0, line_end));
  if (table.empty()) table = "people";
  if (format_row.uses_table && check_table_name(table)) return {};
  if (format_row.name == "sql" && !mysql && reserved_by_sqlite(table)) return {};
  const std::string_view names_file = rest.substr(std::min(line_end + 1, rest.size()));

  Problems problems;
  const auto path = write_input_file(names_file);
  if (!path) return {fmt::format("cannot write the input file: {}", std::strerror(errno))};
  auto loaded = load_names(*path);
  if (!loaded.ok()) return {"load_names failed: " + loaded.error().display()};

  // Drawing from the input's generator rather than a seed saves a second filter of a million
  // entries, which is what an input would mostly spend its time on. The filter's keys then come
  // from the operating system, which cannot matter for a few addresses in a filter that size.
  Rng rng = seeded_rng(input);
  Generator generator =
      Generator::create(std::move(loaded.value().entries), {}, rng,
                        ascii ? NameScript::Ascii : NameScript::Unicode, true, model);
  if (no_length) generator.with_length_range(1, 0);
  AddressList list;
  list.set_carries_names(true);
  std::vector<NameIds> ids;
  for (std::size_t i = 0; i < generated; ++i) {
    const std::string email = generator.generate_email();
    // Read right after its address is drawn, so that ids[i] and row i of the list describe the
    // same person. The expected records below rely on this pairing.
    ids.push_back(generator.emitted_names());
    list.push_back(email, ids.back());
  }
  const NameDisplays displays = generator.displays();
  std::vector<PersonRecord> expected;
  for (std::size_t i = 0; i < generated; ++i) {
    expected.push_back({list[i], std::string(displays.display(true, ids[i].first)),
                        std::string(displays.display(false, ids[i].last))});
  }
  // Then every name of the list, which the draws above may have missed, and as many rows
  // again as it takes to begin a second SQL statement when asked to.
  const NameList& firsts = *generator.settings().first_names;
  const NameList& lasts = *generator.settings().last_names;
  // Counting k up to the longer list and wrapping in each shows every name at least once: 3 first
  // and 2 last names give the pairs (0,0), (1,1) and (2,0). Neither list may be empty, because its
  // size is a divisor. The addresses are those of the generated records used again.
  std::size_t total = generated + std::max(firsts.size(), lasts.size());
  if (past_one_statement) total = std::max<std::size_t>(total, SQL_ROWS_PER_STATEMENT + 1);
  for (std::size_t k = 0; expected.size() < total; ++k) {
    expected.push_back({expected[k % generated].email,
                        std::string(firsts.display(k % firsts.size())),
                        std::string(lasts.display(k % lasts.size()))});
  }
  // A set, because the same name turns up in many rows and should be reported once.
  std::set<std::string> display_problems;
  for (const PersonRecord& record : expected) {
    for (const std::string* name : {&record.first_name, &record.last_name}) {
      if (auto problem = display_name_problem(*name, ascii)) display_problems.insert(*problem);
    }
  }
  problems.assign(display_problems.begin(), display_problems.end());

  // Parquet in each of its codecs, by the same bits that pick the SQL dialect.
  const auto codecs = parquet::codec_rows();
  const parquet::Codec codec = codecs[(input[0] / formats.size()) % codecs.size()].codec;
  const std::unique_ptr<Format> format =
      format_row.make(FormatOptions{.table = table,
                                    .sql_dialect = mysql ? SqlDialect::Mysql : SqlDialect::Standard,
                                    .compression = codec});
  if (format_row.name == "parquet") {
    // Its rows go through the format's encoder; the rest of the rows as list rows too.
    for (std::size_t r = generated; r < expected.size(); ++r) {
      // The same k as when the expected records were built, so these ids have to lead to the very
      // names stored there. If one of the two formulas changes, the other must change with it.
      const std::size_t k = r - generated;
      list.push_back(expected[r].email,
                     NameIds{.first = static_cast<std::uint32_t>(k % firsts.size()),
                             .last = static_cast<std::uint32_t>(k % lasts.size())});
    }
    std::optional<std::string> problem = parquet_problem(*format, list, displays, expected);
    if (problem) problems.push_back("parquet: " + *problem);
    return problems;
  }
  std::string written = format->header();
  format->append(written, Records{list, &displays}, 0, list.size(), 0);
  if (const auto* person = dynamic_cast<const PersonFormat*>(format.get())) {
    for (std::size_t r = generated; r < expected.size(); ++r) {
      // The row number carries on from the list's rows, as if one writer had made them all, so
      // that breaks between statements fall where the expected count puts them.
      person->append_record(written, expected[r].email, expected[r].first_name,
                            expected[r].last_name, r);
    }
  } else {
    // Formats that take no separate names have written only the list's rows, so the expected
    // records are cut back to those before the footer and the comparison use their count.
    expected.resize(generated);
  }
  written += format->footer(expected.size());

  std::optional<std::string> problem;
  // The reader is chosen by the format's name. A format with a name not listed here would have
  // only its display names checked, so a new one needs a branch of its own.
  if (format_row.name == "csv") {
    problem = csv_problem(written, expected);
  } else if (format_row.name == "jsonl") {
    problem = jsonl_problem(written, expected);
  } else if (format_row.name == "sql") {
    problem =
        mysql ? mysql_problem(written, table, expected) : sql_problem(written, table, expected);
  } else if (format_row.name == "text") {
    std::string lines;
    for (const PersonRecord& record : expected) lines += record.email + '\n';
    if (written != lines) problem = "text output " + escaped(written);
  }
  if (problem) problems.push_back(std::string(format_row.name) + ": " + *problem);
  return problems;
}

// Returns quietly when there is nothing to report, so it can follow every check. Otherwise all the
// problems are printed before the abort, whose signal a fuzzer records as a crash of this input.
void abort_on_problems(const Problems& problems, Bytes input) {
  if (problems.empty()) return;
  std::fprintf(stderr, "%zu broken invariant(s) for input %s:\n", problems.size(),
               escaped(as_text(input)).c_str());
  for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
  std::abort();
}

}  // namespace corvane::fuzz
