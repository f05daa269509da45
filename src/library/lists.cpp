#include "library/lists.hpp"

#include <fmt/format.h>
#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"
#include "library/line_reader.hpp"

namespace corvane {

namespace {

constexpr std::size_t READ_BUFFER = 8 * 1024;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view NOT_A_HOST_NAME = "not a host name";
constexpr std::string_view NO_FULL_STOP = "no full stop";
constexpr std::string_view TOO_LONG = "too long for an address";
constexpr std::string_view REPEATED = "repeated";

// A longer line is no host name whatever it holds; this keeps absurd lines away from IDNA.
constexpr std::size_t MAX_DOMAIN_LINE = 4096;

// Checks each entry; returns the text to keep, or nothing with the reason it is left out.
using EntryRule = std::optional<std::string> (*)(std::string_view entry, HostForm form,
                                                 std::string_view& reason);

std::optional<std::string> any_entry(std::string_view entry, HostForm, std::string_view&) {
  return std::string(entry);
}

// The list of the lines that `for_each_line` hands to the function it is given.
template <class ForEachLine>
LoadedList build_list(ForEachLine for_each_line, EntryRule rule, HostForm form) {
  LoadedList list;
  std::vector<std::string>& entries = list.entries;
  // Only domains can repeat after normalising; names keep their repeats.
  std::unordered_set<std::string> seen;
  bool first_line = true;
  // Returns false when the line ends the list (not valid UTF-8).
  auto take_line = [&](std::string_view line) {
    if (first_line && line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
    first_line = false;
    if (!text::is_valid_utf8(line)) return false;
    const std::string_view entry = text::trim(line);
    if (entry.empty() || entry.front() == '#') return true;
    ++list.dropped.total;
    std::string_view reason;
    std::optional<std::string> kept = rule(entry, form, reason);
    if (!kept) {
      list.dropped.drop(reason, entry);
      return true;
    }
    // Domains that differ only as a case-insensitive collation ignores ("straße.de" and
    // "strasse.de") would give addresses that a unique column takes for one.
    if (rule != any_entry && !seen.insert(text::fold_case(*kept)).second) {
      list.dropped.drop(REPEATED, entry);
      return true;
    }
    // Long lists grow on large pages, which fault far less often.
    if (entries.size() == entries.capacity()) {
      reserve_on_huge_pages(entries, std::max<std::size_t>(2 * entries.capacity(), 64));
    }
    entries.push_back(std::move(*kept));
    return true;
  };

  for_each_line(take_line);
  return list;
}

Result<LoadedList> load_list(const std::string& path, EntryRule rule, HostForm form) {
  auto opened = LineReader::open(path);
  if (!opened.ok()) return opened.error();
  return build_list(
      [&opened](const auto& take_line) {
        // A read error ends the list quietly with what was read.
        (void)opened.value().for_each_line(READ_BUFFER, CarriageReturn::DropBeforeLineFeed,
                                           take_line);
      },
      rule, form);
}

LoadedList list_of_lines(const std::vector<std::string>& lines, EntryRule rule, HostForm form) {
  return build_list(
      [&lines](const auto& take_line) {
        for (const std::string& line : lines) {
          if (!take_line(std::string_view(line))) break;
        }
      },
      rule, form);
}

// UTS #46 with the host-name (STD3) rules and the checks for right-to-left labels and joiners;
// nontransitional, so that "ß" and "ς" stay as written.
const UIDNA* uts46() {
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI |
                                   UIDNA_CHECK_CONTEXTJ,
                               &status);
    return U_SUCCESS(status) ? u : nullptr;
  }();
  return idna;
}

// One form of `name` by IDNA; nothing when IDNA finds any fault in it.
std::optional<std::string> idna_form(std::string_view name, HostForm form) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out(name.size() * 4 + 64, '\0');
  for (int tries = 0; tries < 2; ++tries) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto in_length = static_cast<int32_t>(name.size());
    const auto capacity = static_cast<int32_t>(out.size());
    const int32_t length = form == HostForm::Ascii
                               ? uidna_nameToASCII_UTF8(idna, name.data(), in_length, out.data(),
                                                        capacity, &info, &status)
                               : uidna_nameToUnicodeUTF8(idna, name.data(), in_length, out.data(),
                                                         capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // The error bits, not only the status, say whether a label broke a rule.
    if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// IDNA2008's rules on a name UTS #46 has already mapped (lower case, NFC): only the code
// points it allows, each in a context it allows. UTS #46 maps emoji and symbols where IDNA2008
// refuses them, and mail systems follow IDNA2008. The Unicode form is checked, so an xn-- label
// given in ASCII is checked as what it decodes to.
bool is_idna2008(const std::string& unicode) {
  uint8_t* lookup = nullptr;
  const int status = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(unicode.c_str()), &lookup,
                                    IDN2_NO_TR46 | IDN2_NFC_INPUT);
  idn2_free(lookup);
  return status == IDN2_OK;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Printable characters as they are; controls, format characters, separators other than the
// blank and unassigned code points as \u{...}, so that a warning shows what was in the line.
std::string shown(std::string_view s) {
  constexpr std::size_t MAX_CHARS = 60;
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < s.size(); ++chars) {
    if (chars == MAX_CHARS) {
      out += "...";
      break;
    }
    const std::size_t start = pos;
    const char32_t c = text::decode_next(s, pos);
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    const bool hidden = (mask & (U_GC_C_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0 ||
                        (c != ' ' && (mask & U_GC_ZS_MASK) != 0) || c == '"' || c == '\\';
    if (hidden) {
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

Result<LoadedList> load_names(const std::string& path) {
  return load_list(path, any_entry, HostForm::Unicode);
}

Result<LoadedList> load_domains(const std::string& path, HostForm form) {
  return load_list(path, normalize_domain, form);
}

LoadedList names_from_lines(const std::vector<std::string>& lines) {
  return list_of_lines(lines, any_entry, HostForm::Unicode);
}

LoadedList domains_from_lines(const std::vector<std::string>& lines, HostForm form) {
  return list_of_lines(lines, normalize_domain, form);
}

std::optional<std::string> normalize_domain(std::string_view line, HostForm form,
                                            std::string_view& reason) {
  reason = NOT_A_HOST_NAME;
  if (line.size() > MAX_DOMAIN_LINE) return std::nullopt;
  // Both forms are checked: only the ASCII one is tested for label and name lengths.
  std::optional<std::string> ascii = idna_form(line, HostForm::Ascii);
  std::optional<std::string> unicode = idna_form(line, HostForm::Unicode);
  if (!ascii || !unicode) return std::nullopt;
  // The root's empty label: "example.com." is example.com.
  for (std::string* name : {&*ascii, &*unicode}) {
    if (name->ends_with('.')) name->pop_back();
  }
  if (ascii->empty() || ascii->ends_with('.')) return std::nullopt;
  if (!is_idna2008(*unicode)) return std::nullopt;
  if (ascii->find('.') == std::string::npos) {
    reason = NO_FULL_STOP;
    return std::nullopt;
  }
  // No top-level domain ends in a digit or is all digits (that would read as an IP address);
  // an A-label always ends in a letter.
  if (!is_ascii_letter(ascii->back())) return std::nullopt;
  if (ascii->size() > 253) return std::nullopt;
  if (ascii->size() > MAX_DOMAIN_BYTES || unicode->size() > MAX_DOMAIN_BYTES) {
    reason = TOO_LONG;
    return std::nullopt;
  }
  return form == HostForm::Ascii ? std::move(ascii) : std::move(unicode);
}

std::optional<std::string> drop_warning(const DropReport& report, std::string_view unit,
                                        std::string_view path) {
  const std::size_t dropped = report.dropped();
  if (dropped == 0) return std::nullopt;
  std::string details;
  for (const DropReport::Reason& r : report.reasons) {
    if (!details.empty()) details += "; ";
    if (report.reasons.size() > 1) details += fmt::format("{} ", r.count);
    details += fmt::format("{}: \"{}\"", r.why, shown(r.first));
  }
  return fmt::format("Warning: skipped {} of {} {} in {} ({})", dropped, report.total, unit, path,
                     details);
}

}  // namespace corvane
