#include "output/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace corvane {
namespace {

// The diagnostic quotes a message as a debug view of a string would, so that quotes and line
// ends inside it (a server's message, a file name) cannot be taken for its end.
TEST(IoError, DiagnosticEscapesTheMessage) {
  struct Case {
    std::string message;
    std::string shown;  // between the diagnostic's quotes
  };
  const Case cases[] = {
      {"No such file or directory", "No such file or directory"},
      {"relation \"people\" does not exist", "relation \\\"people\\\" does not exist"},
      {"C:\\new", "C:\\\\new"},
      {"one\ntwo\r\tthree", "one\\ntwo\\r\\tthree"},
      {std::string("a\0b", 3), "a\\0b"},
      {"bell\x07 esc\x1b del\x7f", "bell\\u{7} esc\\u{1b} del\\u{7f}"},
      {"Zoë 'Weiß' → ok", "Zoë 'Weiß' → ok"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((IoError{0, "Other", c.message}.diagnostic()),
              "Custom { kind: Other, error: \"" + c.shown + "\" }")
        << c.message;
    EXPECT_EQ((IoError{ENOENT, "NotFound", c.message}.diagnostic()),
              "Os { code: 2, kind: NotFound, message: \"" + c.shown + "\" }")
        << c.message;
  }
  // The plain form used inside warnings keeps the message as it is.
  EXPECT_EQ((IoError{ENOENT, "NotFound", "a \"b\""}.display()), "a \"b\" (os error 2)");
}

}  // namespace
}  // namespace corvane
