/*
 * Checks how single domain lines are normalised, how whole list files are loaded and how skipped
 * lines are summed up in one warning. A line goes through normalize_domain, which gives a host or
 * a reason for refusal. The loaders read a temporary file into entries and a DropReport, and
 * drop_warning turns that report into text, or into nothing when no line was skipped.
 */
#include "library/lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

TEST(Lists, DomainsAreNormalisedHostNames) {
  struct Case {
    std::string line;
    std::string unicode;  // empty: left out
    std::string ascii;
    std::string reason;
  };
  // 63 bytes is the longest label DNS allows. The row that adds one more x makes it 64 and expects
  // a refusal.
  const std::string label63(63, 'x');
  // 189 bytes, in labels of at most 63.
  const std::string at_limit =
      std::string(60, 'a') + "." + std::string(60, 'a') + "." + label63 + ".com";
  // 60 + 1 + 60 + 1 + 63 + 4 gives 189. The row that puts another "a" in front lengthens the first
  // label to only 61, so nothing but the total length can be the cause of its refusal.
  ASSERT_EQ(at_limit.size(), MAX_DOMAIN_BYTES);
  // The row with a NUL passes its length of 6 by hand, because a plain literal would end at the
  // NUL and test "a.o" instead.
  const Case cases[] = {
      {"example.com", "example.com", "example.com", ""},
      {"EXAMPLE.com", "example.com", "example.com", ""},
      {"example.com.", "example.com", "example.com", ""},
      {"Mail.Example.ORG", "mail.example.org", "mail.example.org", ""},
      {"Bücher.DE", "bücher.de", "xn--bcher-kva.de", ""},
      {"xn--bcher-kva.de", "bücher.de", "xn--bcher-kva.de", ""},
      {"\uFF26\uFF35\uFF2C\uFF2C\uFF0E\uFF43\uFF4F\uFF4D", "full.com", "full.com", ""},
      {"例え.jp", "例え.jp", "xn--r8jz45g.jp", ""},
      {"a-b.co.uk", "a-b.co.uk", "a-b.co.uk", ""},
      {label63 + ".com", label63 + ".com", label63 + ".com", ""},
      {"@mycompany.com", "", "", "not a host name"},
      {"-dash.com", "", "", "not a host name"},
      {"trailing-.com", "", "", "not a host name"},
      {"ab--cd.com", "", "", "not a host name"},
      {"bad_domain.com", "", "", "not a host name"},
      {"exa mple.com", "", "", "not a host name"},
      {"a..b.com", "", "", "not a host name"},
      {".leading.com", "", "", "not a host name"},
      {"example.com..", "", "", "not a host name"},
      {"xn--invalid-.com", "", "", "not a host name"},
      {"\"quoted\".com", "", "", "not a host name"},
      {"192.168.0.1", "", "", "not a host name"},
      {"example.c0m1", "", "", "not a host name"},
      {label63 + "x.com", "", "", "not a host name"},
      {std::string("a.o\0rg", 6), "", "", "not a host name"},
      // IDNA2008 refuses the emoji and symbols that UTS #46 maps, also behind an xn-- label.
      {"\U0001F600.com", "", "", "not a host name"},
      {"xn--ls8h.la", "", "", "not a host name"},
      {"xn--e28h.com", "", "", "not a host name"},
      {"\u2603.net", "", "", "not a host name"},
      {"mail.\u2665.org", "", "", "not a host name"},
      {"stra\u00DFe.de", "stra\u00DFe.de", "xn--strae-oqa.de", ""},
      {"localhost", "", "", "no full stop"},
      {"com.", "", "", "no full stop"},
      {at_limit, at_limit, at_limit, ""},
      {"a" + at_limit, "", "", "too long for an address"},
  };
  for (const auto& c : cases) {
    // Both forms share their refusals and differ only in spelling: "Bücher.DE" gives bücher.de in
    // one and xn--bcher-kva.de in the other.
    for (const HostForm form : {HostForm::Unicode, HostForm::Ascii}) {
      // A fresh reason for each call keeps the text of an earlier refusal from satisfying a later
      // row.
      std::string_view reason;
      const auto host = normalize_domain(c.line, form, reason);
      const std::string& expected = form == HostForm::Ascii ? c.ascii : c.unicode;
      if (expected.empty()) {
        EXPECT_FALSE(host.has_value()) << c.line << " gave " << host.value_or("");
        EXPECT_EQ(reason, c.reason) << c.line;
      } else {
        // The placeholder makes a refused host fail as a readable mismatch, where reading an empty
        // optional would be undefined.
        EXPECT_EQ(host.value_or("(none)"), expected) << c.line;
      }
    }
  }
}

TEST(Lists, CommentsByteOrderMarkAndRepeats) {
  testing::TempDir dir;
  const std::string domains = dir.write(
      "domains.txt",
      "\xEF\xBB\xBF# work domains\nexample.com\n  # indented\nEXAMPLE.com\n#c.org\nb.org\n"
      "bad_domain.com\nlocalhost\nexample.com.\n\n");
  auto loaded = load_domains(domains);
  ASSERT_TRUE(loaded.ok());
  // Repeats are found after normalisation, so "EXAMPLE.com" and "example.com." both count as the
  // first entry again. The first one stays, and file order is kept.
  EXPECT_EQ(loaded.value().entries, (Strings{"example.com", "b.org"}));
  const DropReport& dropped = loaded.value().dropped;
  // Ten lines less three comments and one blank line leave six to judge: two are kept, two repeat,
  // and two are refused for different reasons.
  EXPECT_EQ(dropped.total, 6u);
  EXPECT_EQ(dropped.dropped(), 4u);
  EXPECT_EQ(drop_warning(dropped, "lines", "domains.txt"),
            "Warning: skipped 4 of 6 lines in domains.txt (2 repeated: \"EXAMPLE.com\"; 1 not a "
            "host name: \"bad_domain.com\"; 1 no full stop: \"localhost\")");

  // Names keep their repeats and everything else; only the mark and the comments go, and a
  // mark further on is no byte-order mark.
  const std::string names =
      dir.write("names.txt", "\uFEFFAnna Berg\r\n#Bob Doe\r\nAnna Berg\r\n\uFEFFCarl\r\n");
  auto names_loaded = load_names(names);
  ASSERT_TRUE(names_loaded.ok());
  EXPECT_EQ(names_loaded.value().entries, (Strings{"Anna Berg", "Anna Berg", "\uFEFFCarl"}));
  EXPECT_EQ(names_loaded.value().dropped.total, 3u);
  EXPECT_EQ(drop_warning(names_loaded.value().dropped, "lines", "names.txt"), std::nullopt);
}

TEST(Lists, DropWarningText) {
  DropReport one;
  one.total = 40;
  // The first line differs from the two after it, which shows that the example quoted for a reason
  // is the first one dropped. With a single reason its count is not repeated inside the brackets.
  for (int i = 0; i < 3; ++i) one.drop("not a host name", i == 0 ? "bad_domain.com" : "x_y.org");
  EXPECT_EQ(drop_warning(one, "lines", "domains.txt"),
            "Warning: skipped 3 of 40 lines in domains.txt (not a host name: \"bad_domain.com\")");
  // What cannot be seen or would confuse the quotes is spelled out; a long example is cut.
  DropReport hidden;
  hidden.total = 1;
  // The cut is made on characters before they are spelled out: the mark, two quotes, the # and the
  // tab are 5, and 55 full stops bring them to 60.
  hidden.drop("no letters or digits", "\xEF\xBB\xBF\"#\"\t" + std::string(80, '.'));
  EXPECT_EQ(drop_warning(hidden, "names", "n.txt"),
            "Warning: skipped 1 of 1 names in n.txt (no letters or digits: "
            "\"\\u{FEFF}\\u{0022}#\\u{0022}\\u{0009}" +
                std::string(55, '.') + "...\")");
  EXPECT_EQ(drop_warning(DropReport{}, "lines", "x"), std::nullopt);
}

}  // namespace
}  // namespace corvane
