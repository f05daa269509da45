/*
 * Turns the values of one text column into a finished chunk. Each value is looked up by its hash
 * in an open-addressing table and becomes an id; the ids gather until a data page is full. The
 * first new value that the dictionary has no room for ends this, and it and all later values go to
 * PlainPages. finish() joins the pieces in the order a reader needs and empties the object for the
 * next row group.
 */
#include "output/parquet/column_chunk.hpp"

#include <algorithm>
#include <cstring>

namespace corvane::parquet {

namespace {

// Must be a power of two: probes wrap with size - 1 as a mask, and doubling keeps it one.
constexpr std::size_t FIRST_TABLE_SLOTS = 1024;
// Checking a page's size costs a multiplication; once per this many ids is often enough.
constexpr std::size_t PAGE_CHECK_EVERY = 1024;

// Multiplication carries bits only upwards, so the shifts on both sides of it bring the high half
// down into the low one.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

std::uint32_t read_u32(const char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;  // little endian, as this program's targets are
}

}  // namespace

std::uint32_t value_hash(std::string_view value) {
  // The length goes into the seed because the tail is zero-filled: "a" and "a" followed by a zero
  // byte load the same tail.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ value.size();
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, value.data() + i, 8);
    h = mix(h ^ word) * 0x9E3779B97F4A7C15ULL;
  }
  std::uint64_t tail = 0;
  // An empty name may have no bytes to point at.
  if (i < value.size()) std::memcpy(&tail, value.data() + i, value.size() - i);
  h = mix(h ^ tail);
  return static_cast<std::uint32_t>(h);
}

DictionaryChunk::DictionaryChunk(Codec codec, std::size_t page_bytes, std::size_t dictionary_bytes)
    : codec_(codec),
      page_bytes_(page_bytes),
      dictionary_bytes_(dictionary_bytes),
      slots_(FIRST_TABLE_SLOTS, 0),
      plain_(codec, page_bytes) {}

// The view points into dictionary_, so it holds only until the next value is appended or the
// dictionary is cleared.
std::string_view DictionaryChunk::entry(std::uint32_t id) const {
  const char* at = dictionary_.data() + offsets_[id];
  return {at + 4, read_u32(at)};
}

// Each slot carries its full hash, so entries move without their values being read. They are
// already distinct, so the first free slot will do.
void DictionaryChunk::grow_table() {
  std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (const std::uint64_t slot : slots_) {
    if (slot == 0) continue;
    std::size_t at = (slot >> 32) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

// Linear probing from the hash's low bits; it ends because the table is at most half full. A free
// slot proves the value is new.
std::optional<std::uint32_t> DictionaryChunk::find_or_add(std::string_view value,
                                                          std::uint32_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) break;
    if ((slot >> 32) == hash) {
      // Ids are stored plus one, so that id 0 with hash 0 is not taken for a free slot. Equal
      // hashes still need the bytes compared.
      const auto id = static_cast<std::uint32_t>(slot) - 1;
      if (entry(id) == value) return id;
    }
  }
  // The 4 is the length prefix. With a bound of 20, two values of 6 bytes fit exactly, and a third
  // is refused.
  if (dictionary_.size() + 4 + value.size() > dictionary_bytes_) return std::nullopt;
  const auto id = static_cast<std::uint32_t>(offsets_.size());
  offsets_.push_back(static_cast<std::uint32_t>(dictionary_.size()));
  append_plain(dictionary_, value);
  // This must come before grow_table(), which moves the entries and makes `at` meaningless.
  slots_[at] = (std::uint64_t{hash} << 32) | (id + 1);
  // At most half full, so that probes stay short.
  if (2 * offsets_.size() > slots_.size()) grow_table();
  return id;
}

void DictionaryChunk::add(std::string_view value, std::uint32_t hash) {
  if (!fell_back_) {
    if (const auto id = find_or_add(value, hash)) {
      ids_.push_back(*id);
      // Compares bits with bits, before any run encoding. With pages of 1 MiB and 1000 distinct
      // values an id takes 10 bits, so the page closes at 839680 ids, the first multiple of 1024
      // that reaches 8388608 bits.
      if (ids_.size() % PAGE_CHECK_EVERY == 0 &&
          ids_.size() * static_cast<std::size_t>(
                            id_bit_width(static_cast<std::uint32_t>(offsets_.size()))) >=
              8 * page_bytes_) {
        close_id_page();
      }
      return;
    }
    // The values so far keep their ids; the rest go PLAIN.
    close_id_page();
    // Stays set until finish(), even for values the dictionary holds: finish() puts all id pages
    // before all PLAIN ones, so going back to ids would break the row order.
    fell_back_ = true;
  }
  plain_.add(value);
}

// The width fits the dictionary as it is now, which covers every id in the page. Each page states
// its own width, so earlier pages may be narrower.
void DictionaryChunk::close_id_page() {
  if (ids_.empty()) return;
  thread_local std::string body;
  body.clear();
  append_dictionary_ids(body, ids_, id_bit_width(static_cast<std::uint32_t>(offsets_.size())));
  const PageSizes sizes = append_page(id_pages_, PageType::Data, Encoding::RleDictionary,
                                      static_cast<std::uint32_t>(ids_.size()), body, codec_);
  id_counts_.add({.values = ids_.size(), .sizes = sizes, .dictionary_id_pages = 1});
  ids_.clear();
}

ChunkSummary DictionaryChunk::finish(std::string& out) {
  close_id_page();
  plain_.close_page();
  ChunkSummary summary;
  if (!offsets_.empty()) {
    summary.dictionary =
        append_page(out, PageType::Dictionary, Encoding::Plain,
                    static_cast<std::uint32_t>(offsets_.size()), dictionary_, codec_);
    summary.dictionary_values = static_cast<std::uint32_t>(offsets_.size());
    // An entry is added only when a row uses it, so the range of the entries is the range of all
    // the rows stored as ids.
    for (std::uint32_t id = 0; id < offsets_.size(); ++id) summary.range.add(entry(id));
  }
  out += id_pages_;
  out += plain_.pages();
  summary.data = id_counts_;
  summary.data.add(plain_.counts());
  summary.range.add(plain_.range());

  dictionary_.clear();
  offsets_.clear();
  // The table keeps the size it has grown to; only its entries go.
  std::fill(slots_.begin(), slots_.end(), 0);
  id_pages_.clear();
  id_counts_ = {};
  fell_back_ = false;
  // Must come after its pages, counts and range have been taken above.
  plain_ = PlainPages(codec_, page_bytes_);
  return summary;
}

}  // namespace corvane::parquet
