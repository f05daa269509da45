/*
 * Checks how person records become CSV, JSON Lines and SQL text, from single fields up to whole
 * outputs. The field and table name helpers are tested first on their own; then formats looked up
 * by name are driven as a writer would: header, records numbered from 0, and a footer given the
 * record count. SQL output depends on that numbering, since it decides where one INSERT ends and
 * the next begins. The last test covers the source of the names, a Generator that keeps a display
 * spelling beside each address.
 */
#include "output/format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "generator/generation/generator.hpp"
#include "output/csv_format.hpp"
#include "output/jsonl_format.hpp"
#include "output/sql_format.hpp"
#include "output/table_name.hpp"

namespace corvane {
namespace {

TEST(Format, FieldsAreQuotedAndEscapedForEachFormat) {
  struct Case {
    std::string field;
    std::string csv;
    std::string json;
    std::string sql;
    std::string mysql;  // --sql-dialect mysql
  };
  const Case cases[] = {
      {"Anna", "Anna", "\"Anna\"", "'Anna'", "'Anna'"},
      // PostgreSQL reads an unquoted empty CSV field as NULL.
      {"", "\"\"", "\"\"", "''", "''"},
      {"O'Brien", "O'Brien", "\"O'Brien\"", "'O''Brien'", "'O\\'Brien'"},
      {"Smith,", "\"Smith,\"", "\"Smith,\"", "'Smith,'", "'Smith,'"},
      {"\"Q\"", "\"\"\"Q\"\"\"", "\"\\\"Q\\\"\"", "'\"Q\"'", "'\"Q\"'"},
      {"Back\\", "\"Back\\\"", "\"Back\\\\\"", "'Back\\'", "'Back\\\\'"},
      {"a\nb\rc", "\"a\nb\rc\"", "\"a\\u000ab\\u000dc\"", "'a\nb\rc'", "'a\\nb\\rc'"},
      {"x\x01y\x7f", "x\x01y\x7f", "\"x\\u0001y\\u007f\"", "'x\x01y\x7f'", "'x\x01y\x7f'"},
      {"Zoë 山本 😀", "Zoë 山本 😀", "\"Zoë 山本 😀\"", "'Zoë 山本 😀'", "'Zoë 山本 😀'"},
      {"');DROP", "');DROP", "\"');DROP\"", "''');DROP'", "'\\');DROP'"},
      // MySQL would read \' as a quote: the backslash is escaped as well.
      {"\\'", "\"\\'\"", "\"\\\\'\"", "'\\'''", "'\\\\\\''"},
      {std::string("N\0\x1a", 3), std::string("N\0\x1a", 3), "\"N\\u0000\\u001a\"",
       std::string("'N\0\x1a'", 5), "'N\\0\\Z'"},
      // LOAD DATA ... OPTIONALLY ENCLOSED BY '"' reads an unquoted NULL (and \N) as SQL NULL.
      {"NULL", "\"NULL\"", "\"NULL\"", "'NULL'", "'NULL'"},
      {"null", "\"null\"", "\"null\"", "'null'", "'null'"},
      {"nUlL", "\"nUlL\"", "\"nUlL\"", "'nUlL'", "'nUlL'"},
      {"\\N", "\"\\N\"", "\"\\\\N\"", "'\\N'", "'\\\\N'"},
      {"\\n", "\"\\n\"", "\"\\\\n\"", "'\\n'", "'\\\\n'"},
      {"NUL", "NUL", "\"NUL\"", "'NUL'", "'NUL'"},
      {"NULLS", "NULLS", "\"NULLS\"", "'NULLS'", "'NULLS'"},
      {"N", "N", "\"N\"", "'N'", "'N'"},
  };
  for (const Case& c : cases) {
    std::string csv;
    std::string json;
    std::string sql;
    std::string mysql;
    // These helpers add to the end of the string they are given, so each format gets an empty one
    // of its own.
    append_csv_field(csv, c.field);
    append_json_string(json, c.field);
    append_sql_string(sql, c.field);
    append_sql_string(mysql, c.field, SqlDialect::Mysql);
    EXPECT_EQ(csv, c.csv) << c.field;
    EXPECT_EQ(json, c.json) << c.field;
    EXPECT_EQ(sql, c.sql) << c.field;
    EXPECT_EQ(mysql, c.mysql) << c.field;
  }
}

TEST(Format, TableNamesAreCheckedAndQuoted) {
  // An accepted name gives nullopt; a refused one gives a value, which the loop below tests for.
  EXPECT_EQ(check_table_name("people"), std::nullopt);
  EXPECT_EQ(check_table_name("app.Users_2"), std::nullopt);
  // Refused in turn: empty, a leading digit, a space, a quote, a second dot, a semicolon, nothing
  // after the dot, and a letter outside ASCII.
  for (const char* bad : {"", "2x", "a b", "a\"b", "a.b.c", "a;", "x.", "é"}) {
    EXPECT_TRUE(check_table_name(bad)) << bad;
  }
  EXPECT_EQ(quote_table_name("people"), "\"people\"");
  EXPECT_EQ(quote_table_name("app.Users"), "\"app\".\"Users\"");
  // Quoting doubles the quote character by itself and does not rely on check_table_name, which
  // refuses this name.
  EXPECT_EQ(quote_table_name("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_table_name("people", '`'), "`people`");
  EXPECT_EQ(quote_table_name("app.Users", '`'), "`app`.`Users`");
  EXPECT_EQ(quote_table_name("a`b", '`'), "`a``b`");
}

TEST(Format, SqlDialectsAreFoundByName) {
  EXPECT_EQ(find_sql_dialect("standard"), SqlDialect::Standard);
  EXPECT_EQ(find_sql_dialect("mysql"), SqlDialect::Mysql);
  // The lookup is case-sensitive: "mysql" is found but "MySQL" is not.
  for (const char* bad : {"", "MySQL", "mariadb", "postgres"}) {
    EXPECT_EQ(find_sql_dialect(bad), std::nullopt) << bad;
  }
}

// The format of `name` as one that writes person records.
std::unique_ptr<PersonFormat> person_format(std::string_view name, std::string table = "people",
                                            SqlDialect dialect = SqlDialect::Standard) {
  // The lookup result is dereferenced at once, so `name` has to be a known format.
  std::unique_ptr<Format> format =
      find_format(name)->make({.table = std::move(table), .sql_dialect = dialect});
  // The cast gives null for a format that does not write person records, so callers assert the
  // pointer before using it.
  return std::unique_ptr<PersonFormat>(dynamic_cast<PersonFormat*>(format.release()));
}

TEST(Format, EachFormatWritesItsRecordsHeaderAndEnd) {
  const auto csv = person_format("csv");
  const auto jsonl = person_format("jsonl");
  ASSERT_TRUE(csv && jsonl);
  EXPECT_EQ(csv->header(), "email,first_name,last_name\n");
  EXPECT_EQ(jsonl->header(), "");
  std::string out;
  csv->append_record(out, "ann.lee@example.com", "Ann", "Lee", 0);
  EXPECT_EQ(out, "ann.lee@example.com,Ann,Lee\n");
  out.clear();
  jsonl->append_record(out, "ann.lee@example.com", "Ann", "Lee", 5);
  EXPECT_EQ(out,
            "{\"email\":\"ann.lee@example.com\",\"first_name\":\"Ann\",\"last_name\":\"Lee\"}\n");
  EXPECT_EQ(csv->footer(3), "");

  // SQL: a statement of at most 1,000 rows, the next one begun by the 1,001st row.
  const auto sql = person_format("sql", "app.Users");
  ASSERT_TRUE(sql);
  EXPECT_EQ(sql->header(), "");
  EXPECT_EQ(sql->footer(0), "");
  out.clear();
  // The record number selects the statement: rows 0, 1000 and 2000 each open one, so 2001 rows
  // make statements of 1000, 1000 and 1.
  for (std::uint64_t i = 0; i < 2001; ++i) sql->append_record(out, "a@b.c", "A", "B", i);
  // A row cannot know whether another follows, so the closing semicolon of the last one comes from
  // the footer. With no rows there is no statement to close, and the footer is empty.
  out += sql->footer(2001);
  const std::string insert =
      "INSERT INTO \"app\".\"Users\" (email, first_name, last_name) VALUES\n";
  EXPECT_TRUE(out.starts_with(insert + "('a@b.c', 'A', 'B'),\n('a@b.c', 'A', 'B'),\n"))
      << out.substr(0, 200);
  std::size_t statements = 0;
  // Stepping past each match counts every INSERT line once.
  for (std::size_t at = 0; (at = out.find(insert, at)) != std::string::npos; at += insert.size()) {
    ++statements;
  }
  EXPECT_EQ(statements, 3u);
  // At a boundary the full statement's last row ends in a semicolon instead of a comma, with the
  // next INSERT right behind it.
  EXPECT_NE(out.find("('a@b.c', 'A', 'B');\n" + insert), std::string::npos);
  EXPECT_TRUE(out.ends_with(insert + "('a@b.c', 'A', 'B');\n"));

  // The same statements for MySQL, after a header that sets the client's character set.
  const auto mysql = person_format("sql", "app.Users", SqlDialect::Mysql);
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->header(), "SET NAMES utf8mb4;\n");
  EXPECT_EQ(mysql->footer(0), "");
  out.clear();
  mysql->append_record(out, "a@b.c", "O'Brien", "Back\\", 0);
  // A person called NULL stays a quoted string and an empty name becomes '', so neither turns into
  // an SQL NULL.
  mysql->append_record(out, "d@b.c", "NULL", "", 1);
  out += mysql->footer(2);
  EXPECT_EQ(out,
            "INSERT INTO `app`.`Users` (email, first_name, last_name) VALUES\n"
            "('a@b.c', 'O\\'Brien', 'Back\\\\'),\n('d@b.c', 'NULL', '');\n");
}

TEST(Generator, DisplayNamesKeepTheListsSpellingApartFromTheAddressForm) {
  // Each entry splits at the space, giving "Dr." and "O'Brien," or "Zoë" and "\"Q\"\\", with the
  // punctuation kept.
  Generator generator =
      Generator::create({"Dr. O'Brien,", "Zoë \"Q\"\\"}, {"example.com"},
                        std::optional<std::uint64_t>{1}, NameScript::Unicode, true);
  ASSERT_TRUE(generator.settings().carries_names);
  // Repeated draws cover both entries and different address shapes; a part may also come back
  // empty.
  for (int i = 0; i < 50; ++i) {
    const std::string address = generator.generate_email();
    const NameIds ids = generator.emitted_names();
    const std::string_view first = generator.displays().display(true, ids.first);
    const std::string_view last = generator.displays().display(false, ids.last);
    EXPECT_TRUE(first == "Dr." || first == "Zoë" || first.empty()) << address;
    EXPECT_TRUE(last == "O'Brien," || last == "\"Q\"\\" || last.empty()) << address;
  }
  // With the Ascii script the display form is folded too: ë becomes e, ß becomes ss, and the
  // control byte is dropped.
  Generator ascii = Generator::create({"Zoë Weiß\x01"}, {"example.com"},
                                      std::optional<std::uint64_t>{1}, NameScript::Ascii, true);
  (void)ascii.generate_email();
  EXPECT_EQ(ascii.displays().display(true, ascii.emitted_names().first), "Zoe");
  EXPECT_EQ(ascii.displays().display(false, ascii.emitted_names().last), "Weiss");
}

}  // namespace
}  // namespace corvane
