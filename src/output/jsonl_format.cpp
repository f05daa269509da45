/*
 * Turns person records into JSON lines written straight into the caller's string. Each append
 * grows the string to a worst-case size, fills it through a raw pointer that the helpers advance
 * and return, then cuts it back to the bytes written. The helpers check no bounds, so the size
 * reserved up front must cover everything.
 */
#include "output/jsonl_format.hpp"

#include <cstring>

namespace corvane {

namespace {

// Writes `text` as a JSON string at `at`, which has room for six times its size (a control
// character takes six bytes) and two quotes; returns the end.
char* put_string(char* at, std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  *at++ = '"';
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative, and so get escaped,
    // where char is signed.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *at++ = '\\';
      *at++ = c;
    } else if (b < 0x20 || b == 0x7F) {
      std::memcpy(at, "\\u00", 4);
      at[4] = HEX[b >> 4];
      at[5] = HEX[b & 15];
      at += 6;
    } else {
      *at++ = c;
    }
  }
  *at++ = '"';
  return at;
}

char* put_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

class JsonlFormat final : public PersonFormat {
 public:
  explicit JsonlFormat(bool with_original) : with_original_(with_original) {}

  using PersonFormat::append_record;
  void append_record(std::string& out, const PersonRecord& record,
                     std::uint64_t /*row*/) const override {
    const std::size_t start = out.size();
    // The fixed text takes at most 50 bytes and the four pairs of quotes 8, so 80 covers both;
    // another field must join the sum.
    out.resize(start +
               6 * (record.original.size() + record.email.size() + record.first.size() +
                    record.last.size()) +
               80);
    char* at = out.data() + start;
    if (with_original_) {
      at = put_text(at, "{\"original\":");
      at = put_string(at, record.original);
      at = put_text(at, ",\"email\":");
    } else {
      at = put_text(at, "{\"email\":");
    }
    at = put_string(at, record.email);
    at = put_text(at, ",\"first_name\":");
    at = put_string(at, record.first);
    at = put_text(at, ",\"last_name\":");
    at = put_string(at, record.last);
    at = put_text(at, "}\n");
    // Measured from the beginning of the string, so earlier records stay.
    out.resize(static_cast<std::size_t>(at - out.data()));
  }

 private:
  bool with_original_;
};

}  // namespace

std::unique_ptr<Format> make_jsonl_format(const FormatOptions& options) {
  return std::make_unique<JsonlFormat>(options.with_original);
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 6 * text.size() + 2);
  out.resize(static_cast<std::size_t>(put_string(out.data() + start, text) - out.data()));
}

}  // namespace corvane
