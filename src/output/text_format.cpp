#include "output/text_format.hpp"

namespace corvane {

namespace {

class TextFormat final : public Format {
 public:
  bool shows_names() const override { return false; }

  void append(std::string& out, const Records& records, std::size_t begin, std::size_t end,
              std::uint64_t /*first_row*/) const override {
    const AddressList& list = records.list;
    const AddressRef* refs = list.refs().data();
    // Room for the whole block at once: growing the text line by line clears each line's
    // bytes before they are written, which cost more than the rest of the gathering.
    std::size_t room = 0;
    for (std::size_t i = begin; i < end; ++i) room += Records::email_bytes(list, refs[i]) + 1;
    const std::size_t at = out.size();
    out.resize(at + room);
    char* line = out.data() + at;
    // Sorted references read the arenas in random order, which is what costs.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = begin; i < end; ++i) {
      if (i + AHEAD < end) __builtin_prefetch(list.tail_data(refs[i + AHEAD]));
      line = list.copy_to(refs[i], line);
      *line++ = '\n';
    }
    out.resize(static_cast<std::size_t>(line - out.data()));
  }
};

}  // namespace

std::unique_ptr<Format> make_text_format(const FormatOptions& /*options*/) {
  return std::make_unique<TextFormat>();
}

}  // namespace corvane
