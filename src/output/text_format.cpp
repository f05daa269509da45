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
    // Sorted references read the arenas in random order, which is what costs.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = begin; i < end; ++i) {
      if (i + AHEAD < end) __builtin_prefetch(list.tail_data(refs[i + AHEAD]));
      const AddressRef& ref = refs[i];
      const std::size_t at = out.size();
      out.resize(at + Records::email_bytes(list, ref) + 1);
      char* line_end = list.copy_to(ref, out.data() + at);
      *line_end++ = '\n';
      out.resize(static_cast<std::size_t>(line_end - out.data()));
    }
  }
};

}  // namespace

std::unique_ptr<Format> make_text_format(const FormatOptions& /*options*/) {
  return std::make_unique<TextFormat>();
}

}  // namespace corvane
