#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "generator/names/letter_name_model.hpp"
#include "generator/names/letter_text.hpp"

// The walk: how the model draws a name letter by letter from its tables, and keeps it or
// walks again. The code a run spends its time in when it makes letter-model names.

namespace corvane {

namespace {

// Walks tried for one name before giving up: names of the wrong length, that do not start
// and end with a letter or digit, or that the shape refuses, are drawn again.
constexpr int WALKS = 32;

}  // namespace

std::int32_t LetterNameModel::quantized(double log_p) {
  // Nearest step, within what 16 bits hold (a chance below e^-128 counts as that).
  const double steps = std::floor(log_p * LOG_STEPS + 0.5);
  return static_cast<std::int32_t>(std::clamp(steps, -32768.0, 32767.0));
}

const LetterNameModel::Follower* LetterNameModel::find(std::uint32_t node,
                                                       std::uint32_t unit) const {
  const Follower* base = followers_.data() + nodes_[node].begin;
  std::size_t n = follower_end(node) - nodes_[node].begin;
  if (n == 0) return nullptr;
  // The last follower whose unit is at most `unit`, without branches on the data.
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].unit <= unit ? base + half : base;
    n -= half;
  }
  return base->unit == unit ? base : nullptr;
}

inline const LetterNameModel::Follower* LetterNameModel::draw_at(std::uint32_t level,
                                                                 std::uint64_t v) const {
  const Node& node = nodes_[level];
  // The first follower whose running count passes v (v is below the last one's), by a binary
  // search without branches on the data: the draws are random, so branches would mispredict.
  const Follower* base = followers_.data() + node.begin;
  for (std::size_t n = node.distinct; n > 1;) {
    const std::size_t half = n / 2;
    base = base[half - 1].cumulative <= v ? base + half : base;
    n -= half;
  }
  return base->cumulative <= v ? base + 1 : base;
}

[[gnu::always_inline]] inline std::uint32_t LetterNameModel::step(Rng& rng, std::uint32_t state,
                                                                  std::int32_t script,
                                                                  std::int32_t& log_q) const {
  const NodeDraw& draw = draws_[state];
  // One 64-bit draw: the high half picks a slot, the low half its letter or the alias.
  const std::uint64_t r = rng.next();
  const Slot& slot = slots_[draw.begin + (((r >> 32) * draw.size) >> 32)];
  const int pick = static_cast<std::uint32_t>(r) < slot.threshold ? 0 : 1;
  const std::uint32_t next = slot.next[pick];
  if (next != ESCAPE) [[likely]] {
    log_q = slot.log_q[pick];
    return next;
  }
  return escape(rng, state, script, log_q);
}

std::uint32_t LetterNameModel::escape(Rng& rng, std::uint32_t state, std::int32_t script,
                                      std::int32_t& log_q) const {
  const FlatNode& flat = flat_nodes_[state];
  const FlatEntry* entries = flat_.data() + draws_[state].begin;
  // Escaped to the letter frequencies, or to the uniform choice under them.
  const Node& root = nodes_[0];
  auto draw_root = [&] {
    const std::uint64_t w = rng.below(root.total + root.backoff);
    return w < root.total ? draw_at(0, w)
                          : followers_.data() + root.begin + rng.below(root.distinct);
  };
  const std::uint32_t order1 = flat.order1;
  const Follower* order1_followers = followers_.data() + nodes_[order1].begin;
  if (flat.resolved) {
    // The table holds the rest: here a letter of the script that never followed the order-1
    // letter (the escape has no weight when there is none).
    const Follower* drawn = draw_root();
    while (drawn->unit == END || !same_script(script, unit_script_[drawn->unit]) ||
           find(order1, drawn->unit) != nullptr) {
      drawn = draw_root();
    }
    log_q = quantized(flat.log_escape + root_log_p_[drawn->unit]);
    return drawn->next;
  }
  const Follower* drawn = draw_root();
  if (nodes_[order1].total != 0 &&
      (drawn->unit == END || state == start_ || !same_script(script, unit_script_[drawn->unit]))) {
    // They may give a letter of another script than the ones before, a first letter no listed
    // name starts with, or an end after a letter no listed name ends with: the walk draws
    // again among what followed the previous letter (or the start) in the list.
    const FlatEntry& e =
        entries[draw_at(order1, rng.below(nodes_[order1].total)) - order1_followers];
    log_q = quantized(e.log_p);
    return e.next;
  }
  if (const Follower* f = find(order1, drawn->unit)) {
    const FlatEntry& e = entries[f - order1_followers];
    log_q = quantized(e.log_p);
    return e.next;
  }
  log_q = quantized(flat.log_escape + root_log_p_[drawn->unit]);
  return drawn->next;
}

std::size_t LetterNameModel::walk(Rng& rng, char* out, const LetterStart* start, Walk& made) const {
  std::size_t length = 0;
  std::uint32_t state = start_;
  std::int32_t script = USCRIPT_COMMON;
  std::int32_t log_q = 0;
  bool last_word = false;
  made = Walk{};
  for (;;) {
    std::uint32_t next = 0;
    if (made.letters == 0 && start != nullptr) {
      const double u =
          static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * start->choices_.back().cumulative;
      auto it =
          std::upper_bound(start->choices_.begin(), start->choices_.end(), u,
                           [](double x, const LetterStart::Choice& c) { return x < c.cumulative; });
      if (it == start->choices_.end()) --it;
      next = it->next;
      log_q = it->log_q;
    } else {
      next = step(rng, state, script, log_q);
    }
    made.log_q += log_q;
    if (next == 0) break;  // the end
    const NodeDraw& letter = draws_[next];
    if (made.letters == 0) {
      // A name starts with a letter or digit.
      if (letter.letter_word == 0) return 0;
      made.first = node_letter_[next];
    }
    const std::size_t letter_bytes = letter.letter_bytes;
    if (length + letter_bytes > max_bytes_) return 0;
    const char* bytes = unit_bytes_.data() + letter.letter_offset;
    if (letter_bytes <= WRITE_SLACK) [[likely]] {
      // A fixed-width copy from the padded letters: the caller's slack takes the rest.
      std::memcpy(out + length, bytes, WRITE_SLACK);
    } else {
      std::memcpy(out + length, bytes, letter_bytes);
    }
    length += letter_bytes;
    ++made.letters;
    last_word = letter.letter_word != 0;
    if (letter.letter_script != USCRIPT_COMMON) script = letter.letter_script;
    state = next;
  }
  // And ends with one, within the lengths.
  return length >= min_bytes_ && last_word ? length : 0;
}

bool LetterNameModel::shaped(Rng& rng, const Walk& made, bool lengths) const {
  if (shapes_.empty()) return true;
  const LetterShape& shape = shapes_[unit_group_[made.first]];
  // Symbols predicted: the letters and the end.
  if (static_cast<double>(made.log_q) < shape.threshold * static_cast<double>(made.letters + 1)) {
    return false;
  }
  if (!lengths) return true;
  const double accept = made.letters < shape.accept.size() ? shape.accept[made.letters] : 0.0;
  return accept >= 1.0 || rng.chance(accept);
}

std::size_t LetterNameModel::generate(Rng& rng, char* out, const LetterStart* start) const {
  if (nodes_.empty()) return 0;
  if (start != nullptr && start->empty()) return 0;
  Walk made;
  for (int attempt = 0; attempt < WALKS; ++attempt) {
    const std::size_t length = walk(rng, out, start, made);
    if (length != 0 && shaped(rng, made, true)) return length;
  }
  return 0;
}

std::string LetterNameModel::generate(Rng& rng) const {
  std::string name(max_bytes_ + WRITE_SLACK, '\0');
  name.resize(generate(rng, name.data()));
  return name;
}

std::shared_ptr<const LetterStart> LetterNameModel::start_where(
    const std::function<bool(std::uint32_t)>& keep) const {
  auto table = std::make_shared<LetterStart>();
  if (nodes_.empty()) return table;
  // A walk's first letter is one that starts a listed name, drawn by how many do.
  double running = 0;
  std::uint64_t previous = 0;
  for (std::uint32_t i = nodes_[start_].begin; i < follower_end(start_); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t weight = f.cumulative - previous;
    previous = f.cumulative;
    if (f.unit == END || unit_word_[f.unit] == 0 || !keep(f.unit)) continue;
    running += static_cast<double>(weight);
    // The chance as a walk's table gives it.
    const std::int32_t log_q =
        quantized(flat_[draws_[start_].begin + (i - nodes_[start_].begin)].log_p);
    table->choices_.push_back({running, f.unit, f.next, log_q});
  }
  return table;
}

std::shared_ptr<const LetterStart> LetterNameModel::start_within(const std::vector<char32_t>& keys,
                                                                 DistinctRule rule) const {
  return start_where([&](std::uint32_t unit) {
    return std::binary_search(keys.begin(), keys.end(),
                              cell_code_point(first_code_point(unit_text(unit)), rule));
  });
}

}  // namespace corvane
