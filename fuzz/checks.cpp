#include "fuzz/checks.hpp"

#include <fmt/format.h>
#include <idn2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "generator/base/random.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/generation/generator.hpp"
#include "generator/names/markov_name_model.hpp"
#include "generator/names/name_cache.hpp"
#include "main/lists.hpp"

#include <unicode/uchar.h>

namespace corvane::fuzz {

namespace {

std::string_view as_text(Bytes input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Printable ASCII as itself, everything else as \xNN; long texts are cut so that a report
// stays readable.
std::string escaped(std::string_view s) {
  constexpr std::size_t LIMIT = 160;
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < LIMIT; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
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
  std::size_t offset;
  std::size_t size;
};

std::optional<CodePoint> decode_well_formed(std::string_view s, std::size_t offset) {
  const auto b0 = static_cast<unsigned char>(s[offset]);
  if (b0 < 0x80) return CodePoint{b0, offset, 1};
  std::size_t size = 0;
  char32_t value = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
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
    if (b0 == 0xF0) second_low = 0x90;
    if (b0 == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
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
  for (std::size_t size = 1; size <= 4 && size <= s.size(); ++size) {
    const auto cp = decode_well_formed(s, s.size() - size);
    if (cp && cp->size == size) return cp->value;
  }
  return std::nullopt;
}

bool is_trimmed(std::string_view s) {
  const auto first = first_char(s);
  const auto last = last_char(s);
  return !(first && text::is_white_space(*first)) && !(last && text::is_white_space(*last));
}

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
    std::string_view line = bytes.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const auto cps = decode_all(line);
    if (!cps) break;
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
  bool after_dot = true;
  for (const CodePoint& cp : *cps) {
    if (cp.value == '.') {
      if (after_dot) return "has an empty atom (a dot first or two in a row)";
      after_dot = true;
      continue;
    }
    after_dot = false;
    if (!is_atext(cp.value)) return fmt::format("holds U+{:04X}, not atext", std::uint32_t{cp.value});
    if (ascii && cp.value >= 0x80) return fmt::format("holds U+{:04X} in ASCII mode", std::uint32_t{cp.value});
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
  static const int fd = ::memfd_create("corvane-fuzz-input", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return std::nullopt;
  for (std::size_t done = 0; done < bytes.size();) {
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
  std::set<std::string_view> starts;
  for (const std::string_view sentence : sentences) {
    const auto words = words_of(sentence);
    if (words.empty()) continue;
    starts.insert(words.front());
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == MarkovNameModel::BEGIN) starts.insert(words[i + 1]);
    }
  }
  return starts;
}

bool ends_with_digit(std::string_view s) {
  return !s.empty() && s.back() >= '0' && s.back() <= '9';
}

// The addresses of a generator built from a small input. Bigger inputs only make training
// slower without reaching new code.
constexpr std::size_t GENERATOR_INPUT_LIMIT = 512;
constexpr std::size_t SETTINGS_BYTES = 6;

void check_generator(Bytes input, Problems& problems) {
  if (input.size() < SETTINGS_BYTES || input.size() > GENERATOR_INPUT_LIMIT) return;
  // Lengths run a little past the longest names so that both ends of the range get hit.
  const std::uint64_t min_length = std::uint64_t{input[0]} % 40;
  const std::uint64_t max_length = std::uint64_t{input[1]} % 40;
  const bool fast = (input[2] & 1) != 0;
  const bool ascii = (input[2] & 2) != 0;
  const SourceMix mix{input[3], input[4], static_cast<std::uint8_t>(100 - input[3] - input[4])};
  const std::size_t count = std::size_t{input[5]} % 32 + 1;

  std::vector<std::string> names;
  std::vector<std::string> domains;
  for (std::string& line : split_input(input.subspan(SETTINGS_BYTES), '\n')) {
    if (line.starts_with('@')) {
      domains.push_back(line.substr(1));
    } else {
      names.push_back(std::move(line));
    }
  }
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
        fits = fits || (user.starts_with("user") && !digits.empty() &&
                        digits.find_first_not_of("0123456789") == std::string_view::npos);
      } else {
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
  if (!domain) {
    if (entry.front() == '#') return "entry " + escaped(entry) + " is a comment";
    return std::nullopt;
  }
  const std::string label = "domain " + escaped(entry);
  if (entry.find('.') == std::string_view::npos) return label + " has no full stop";
  if (entry.size() > MAX_DOMAIN_BYTES) return label + " is too long for an address";
  if (text::to_lower(entry) != entry) return label + " is not in lower case";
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
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(unicode.c_str()),
                                    &lookup, IDN2_NO_TR46 | IDN2_NFC_INPUT);
  const std::string ace = status == IDN2_OK ? reinterpret_cast<const char*>(lookup) : "";
  idn2_free(lookup);
  if (status != IDN2_OK) {
    return label + " is no IDNA2008 host name (" + idn2_strerror(status) + ")";
  }
  // Each label of the ACE form: not empty, at most 63 bytes, no hyphen at either end, and
  // letters, digits and hyphens only; the last ends in a letter.
  for (std::size_t start = 0;;) {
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
    if (where < base || where - base > corpus.size() || corpus.size() - (where - base) < s.size()) {
      return label + " is not a view into the corpus";
    }
    const std::size_t offset = where - base;
    if (offset < previous_end) return label + " overlaps or precedes the sentence before it";
    const std::string_view gap = corpus.substr(previous_end, offset - previous_end);
    if (!is_all_white_space(gap)) return label + " follows a gap that is not white space";
    if (!is_trimmed(s)) return label + " is not trimmed";
    const bool last = i + 1 == sentences.size();
    if (!last && s.back() != '.' && s.back() != '!' && s.back() != '?') {
      return label + " ends without a sentence mark";
    }
    previous_end = offset + s.size();
  }
  if (!is_all_white_space(corpus.substr(previous_end))) {
    return "the text after the last sentence is not white space";
  }
  return std::nullopt;
}

std::optional<std::string> outcome_problem(const ParseOutcome& outcome) {
  using Kind = ParseOutcome::Kind;
  const int kind = static_cast<int>(outcome.kind);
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
    if (!(args.fpr > 0.0 && args.fpr < 1.0)) return fmt::format("a run with fpr {}", args.fpr);
    for (const auto* path : {&args.output, &args.names, &args.domains}) {
      if (*path && (*path)->empty()) return "a run with an empty path";
    }
    if (args.memory == std::uint64_t{0}) return "a run with a memory budget of 0";
    if (args.shard && args.shard->index >= args.shard->count) {
      return fmt::format("a run as shard {} of {}", args.shard->index, args.shard->count);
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

Problems check_lists(Bytes input) {
  Problems problems;
  const std::string_view bytes = as_text(input);
  const auto path = write_input_file(bytes);
  if (!path) return {fmt::format("cannot write the input file: {}", std::strerror(errno))};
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
      std::size_t i = 0;
      while (i < entries.size() && i < expected.size() && entries[i] == expected[i]) ++i;
      problems.push_back(fmt::format(
          "{} gave {} entries, a line-by-line reading {}; first difference at entry {}: {} vs {}",
          load.what, entries.size(), expected.size(), i,
          i < entries.size() ? escaped(entries[i]) : "none",
          i < expected.size() ? escaped(expected[i]) : "none"));
    }
    if (dropped.total != lines.size() || dropped.total - dropped.dropped() != entries.size()) {
      problems.push_back(fmt::format("{} reports {} dropped of {} lines, for {} lines and {} entries",
                                     load.what, dropped.dropped(), dropped.total, lines.size(),
                                     entries.size()));
    }
  }
  return problems;
}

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
  constexpr std::array<std::size_t, 7> LIMITS = {0, 1, 2, 3, 8, 15, 64};
  for (const std::size_t max_bytes : LIMITS) {
    for (int draw = 0; draw < 4; ++draw) {
      const auto word = model.generate(max_bytes, rng);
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
    for (const CodePoint& cp : *cps) letters = letters && text::is_alphabetic(cp.value);
    if (letters) acceptable.insert(text::upper_first_char(word));
  }
  const NameCache cache = NameCache::build(model, rng);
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
  if (firsts == 0 ? split.first != first_defaults : split.first.size() != firsts) {
    problems.push_back(
        fmt::format("{} first names for {} entries with a word", split.first.size(), firsts));
  }
  if (lasts == 0 ? split.last != last_defaults : split.last.size() != lasts) {
    problems.push_back(fmt::format("{} last names for {} entries with two or more words",
                                   split.last.size(), lasts));
  }
  check_generator(input, problems);
  return problems;
}

Problems check_cli(Bytes input) {
  Problems problems;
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

void abort_on_problems(const Problems& problems, Bytes input) {
  if (problems.empty()) return;
  std::fprintf(stderr, "%zu broken invariant(s) for input %s:\n", problems.size(),
               escaped(as_text(input)).c_str());
  for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
  std::abort();
}

}  // namespace corvane::fuzz
