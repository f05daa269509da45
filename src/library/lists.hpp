#pragma once
// Names and domains lists: UTF-8 text, one entry per line (line feed, or carriage return and
// line feed), each entry trimmed of white space. Blank lines and comments (lines whose first
// character that is not white space is '#') are skipped, and a byte-order mark at the start of
// the file is dropped. A read error or a line that is not valid UTF-8 ends the list quietly
// with what was read before it; only a file that cannot be opened (missing, unreadable, a
// directory) is an error.
//
// A domains line must be a host name: it is mapped and checked by IDNA (UTS #46: lower case,
// every label valid), loses one trailing dot, and must still hold a full stop, end in a
// top-level label that ends in a letter, and leave room for any local part of up to 64 bytes
// within the 254 bytes of an address. A domain that repeats an earlier one after this is
// dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/drop_report.hpp"
#include "output/io_error.hpp"

namespace corvane {

// Internationalised domains in their Unicode form, or in their ASCII (A-label, "xn--") form.
enum class HostForm { Unicode, Ascii };

// Longest domain kept, in bytes of either form: an address has at most 254 bytes, and its
// local part may have 64.
inline constexpr std::size_t MAX_DOMAIN_BYTES = 254 - 1 - 64;

struct LoadedList {
  std::vector<std::string> entries;
  // Lines that held an entry (not blank, not a comment), and those left out, by reason.
  DropReport dropped;
};

Result<LoadedList> load_names(const std::string& path);
Result<LoadedList> load_domains(const std::string& path, HostForm form = HostForm::Unicode);
// The same from lines already in memory, one entry each.
LoadedList names_from_lines(const std::vector<std::string>& lines);
LoadedList domains_from_lines(const std::vector<std::string>& lines,
                              HostForm form = HostForm::Unicode);

// The host name a trimmed domains line stands for, in `form`; or nothing, with the reason.
std::optional<std::string> normalize_domain(std::string_view line, HostForm form,
                                            std::string_view& reason);

// "Warning: skipped 3 of 40 lines in domains.txt (not a host name: "bad_domain.com")", or
// nothing when nothing was left out. `unit` names what was counted ("lines", "names").
std::optional<std::string> drop_warning(const DropReport& report, std::string_view unit,
                                        std::string_view path);

}  // namespace corvane
