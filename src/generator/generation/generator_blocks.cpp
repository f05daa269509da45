// The attempt loop in blocks, on all cores: the positions of a block are made at once against
// what was kept when the block began, then settled in position order (see TopUp). The rest of
// Generator is in generator.cpp.

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <span>
#include <utility>

#include "generator/addresses/patterns.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/generator_draws.hpp"

namespace corvane {

void Generator::SeenInBlock::clear(std::size_t n) {
  // At most half full.
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  hashes_.assign(slots, 0);
  keys_.clear();
}

namespace {

// 0 marks an empty slot, so a value of 0 is kept as 1 (a shared value only sends a position
// to try again).
std::uint64_t seen_value(std::uint64_t value) { return value == 0 ? 1 : value; }

std::size_t seen_start(std::uint64_t value, std::size_t mask) {
  return static_cast<std::size_t>(splitmix64_mix(value)) & mask;
}

}  // namespace

bool Generator::SeenInBlock::add_new(const BlockSlot& slot, bool keys) {
  bool added = put(hashes_, slot.probes.h0);
  if (keys) {
    if (keys_.size() != hashes_.size()) keys_.assign(hashes_.size(), 0);
    added = put(keys_, slot.key) && added;
  }
  return added;
}

void Generator::SeenInBlock::fetch(const BlockSlot& slot, bool keys) const {
  __builtin_prefetch(&hashes_[seen_start(seen_value(slot.probes.h0), hashes_.size() - 1)]);
  if (keys && !keys_.empty()) {
    __builtin_prefetch(&keys_[seen_start(seen_value(slot.key), keys_.size() - 1)]);
  }
}

bool Generator::SeenInBlock::find(const std::vector<std::uint64_t>& table, std::uint64_t value) {
  if (table.empty()) return false;
  value = seen_value(value);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = seen_start(value, mask);; i = (i + 1) & mask) {
    if (table[i] == value) return true;
    if (table[i] == 0) return false;
  }
}

bool Generator::SeenInBlock::put(std::vector<std::uint64_t>& table, std::uint64_t value) {
  value = seen_value(value);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = seen_start(value, mask);; i = (i + 1) & mask) {
    if (table[i] == value) return false;
    if (table[i] == 0) {
      table[i] = value;
      return true;
    }
  }
}

bool Generator::blocks_usable(std::uint64_t n) const {
  // With names carried, those a letter model makes are numbered as they come; the addresses
  // must not depend on whether names are carried.
  if (settings_.first_letters && settings_.mix.markov_percent != 0 && !settings_.fast_mode) {
    return false;
  }
  return filter_->inserted() + n <= filter_room_;
}

void Generator::ready_blocks() {
  attempts_.ensure_built(*settings_.first_names, *settings_.first_cache, *settings_.last_names,
                         *settings_.last_cache,
                         std::max(SEQUENTIAL_NUMBER_MAX, FIRST_NUMBER_REDRAW.max),
                         std::max<std::size_t>(settings_.domains->size(), 1));
  // Made names are spelt with the lists' characters.
  const auto digit_free = [](const NameList& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const char c : names.lower(i)) {
        if (c >= '0' && c <= '9') return false;
      }
    }
    return true;
  };
  names_digit_free_ = digit_free(*settings_.first_names) && digit_free(*settings_.last_names) &&
                      digit_free(*settings_.first_cache) && digit_free(*settings_.last_cache);
  if (settings_.first_letters) {
    fresh_first_->ready_letters(*settings_.first_names, settings_.first_cache->size());
    fresh_last_->ready_letters(*settings_.last_names, settings_.last_cache->size());
    return;
  }
  const auto ready = [&](bool first) {
    const FreshSettings fresh{
        names_.cleaner.get(),
        first ? std::span<const char32_t>(part_keys_) : std::span<const char32_t>(),
        settings_.carries_names, settings_.distinct};
    (first ? *fresh_first_ : *fresh_last_)
        .ready_words(first ? names_.first_model : names_.last_model,
                     first ? FIRST_NAME_MAX_BYTES : LAST_NAME_MAX_BYTES,
                     first ? *settings_.first_names : *settings_.last_names, fresh);
  };
  ready(true);
  ready(false);
}

bool Generator::block_taken(std::string_view address, UniquenessFilter::Probes& probes,
                            std::uint64_t& key, const AddressList& list, std::size_t kept,
                            const SeenInBlock* seen) const {
  if (excluded_ && excluded_->contains(address)) return true;
  if (keys_) {
    key = accent_fingerprint(address);
    if (keys_->contains(key) || (seen != nullptr && seen->holds_key(key))) return true;
  }
  probes = filter_->hash(address);
  if (filter_->contains(probes) || (seen != nullptr && seen->holds_hash(probes.h0))) return true;
  return kept != 0 && list.kept_contains(address, kept);
}

void Generator::block_numbered(BlockSlot& slot, std::string_view user, std::string_view domain,
                               const AddressList& list, std::size_t kept, const SeenInBlock* seen) {
  // The filter has room for the block (blocks_usable): it claims a fresh number seldom, and
  // counting on ends.
  std::string& address = slot.address;
  address.assign(user);
  slot.user_length = user.size();
  slot.listed = false;
  slot.attempt = TakenAttempts::NONE;
  if (seen == nullptr) {
    // On the pool, the form that carries the position's own number, tested later with the
    // others of its stretch (block_test_numbered).
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot.carried);
    address.append(digits, end);
    address += '@';
    address.append(domain);
    slot.probes = filter_->hash(address);
    if (keys_) slot.key = accent_fingerprint(address);
    slot.pending = true;
    return;
  }
  const std::string domain_copy(domain);
  for (std::uint64_t n = slot.carried;; ++n) {
    address.resize(slot.user_length);
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    address.append(digits, end);
    address += '@';
    address += domain_copy;
    if (!block_taken(address, slot.probes, slot.key, list, kept, seen)) {
      slot.carried = n;
      break;
    }
  }
}

void Generator::block_test_numbered(BlockSlot* slots, std::size_t n, const AddressList& list,
                                    std::size_t kept) {
  constexpr std::size_t AT_ONCE = 64;
  static_assert(AT_ONCE <= FingerprintIndex::MOST_AT_ONCE);
  UniquenessFilter::Probes probes[AT_ONCE];
  std::uint8_t free[AT_ONCE];
  std::string_view addresses[AT_ONCE];
  std::size_t at[AT_ONCE];
  bool found[AT_ONCE];
  for (std::size_t first = 0; first < n; first += AT_ONCE) {
    const std::size_t m = std::min(AT_ONCE, n - first);
    // Where no name holds a digit, a listed form ends in at most the digits of
    // SEQUENTIAL_NUMBER_MAX (no pattern's number is larger), and a numbered form whose number
    // has more cannot be one: the kept list holds listed forms only.
    bool past_lists = names_digit_free_;
    for (std::size_t i = 0; i < m; ++i) {
      BlockSlot& slot = slots[first + i];
      free[i] = slot.pending;
      if (!slot.pending) continue;
      if (slot.carried <= SEQUENTIAL_NUMBER_MAX) past_lists = false;
      probes[i] = slot.probes;
      if ((excluded_ && excluded_->contains(slot.address)) ||
          (keys_ && keys_->contains(slot.key))) {
        free[i] = 0;
      }
    }
    filter_->drop_each_held(probes, free, 0, m);
    std::size_t searched = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (!free[i]) continue;
      addresses[searched] = slots[first + i].address;
      at[searched++] = i;
    }
    if (kept != 0 && searched != 0 && !past_lists) {
      list.kept_contains_each(addresses, searched, kept, found);
      for (std::size_t j = 0; j < searched; ++j) {
        if (found[j]) free[at[j]] = 0;
      }
    }
    for (std::size_t i = 0; i < m; ++i) {
      BlockSlot& slot = slots[first + i];
      if (!slot.pending) continue;
      slot.pending = false;
      if (free[i]) continue;
      // Taken: counted on, one number at a time (seldom).
      const std::string user = slot.address.substr(0, slot.user_length);
      const std::string domain = slot.address.substr(slot.address.rfind('@') + 1);
      ++slot.carried;
      const SeenInBlock none;
      block_numbered(slot, user, domain, list, kept, &none);
    }
  }
}

// The attempts of a block position, drawn a batch ahead so that their searches of the filter
// and the list overlap.
constexpr std::size_t BLOCK_AHEAD = 64;
static_assert(BLOCK_AHEAD <= FingerprintIndex::MOST_AT_ONCE);

inline void Generator::mark_taken(Candidate& candidate, bool shared) {
  if (shared) {
    attempts_.set_shared(candidate.attempt);
  } else {
    attempts_.set(candidate.attempt);
  }
}

void Generator::block_position_without_names(BlockSlot& slot, Rng& rng, Candidate& attempt,
                                             const AddressList& list, std::size_t kept,
                                             const SeenInBlock* seen) {
  if (owns_user_cells_ || settings_.first_names->empty()) {
    slot.names = {};
    block_numbered(slot, "user", pick_domain_at(rng).first, list, kept, seen);
    return;
  }
  draw_from(rng, attempt, seen == nullptr, true);
  if (!attempt.composed) compose(attempt);
  slot.names = attempt.names;
  const std::string_view address = attempt.address;
  block_numbered(slot, address.substr(0, attempt.user_length),
                 address.substr(attempt.user_length + 1), list, kept, seen);
}

void Generator::draw_block_batch(Rng& rng, Candidate* drawn, std::size_t batch, bool shared,
                                 const AddressList& list, std::size_t kept) {
  std::string_view fitting[BLOCK_AHEAD];
  std::size_t fit_index[BLOCK_AHEAD];
  bool found[BLOCK_AHEAD];
  // The thread's own (filled only where an attempt is free, which g++ cannot tell on a stack).
  thread_local std::array<UniquenessFilter::Probes, BLOCK_AHEAD> probes;
  std::uint8_t free[BLOCK_AHEAD];
  for (std::size_t i = 0; i < batch; ++i) {
    Candidate& c = drawn[i];
    draw_from(rng, c, shared, false);
    free[i] = c.fits && !c.held;
    if (free[i]) probes[i] = c.probes;
  }
  // The filter's words fetched a few ahead, so that their misses overlap.
  filter_->drop_each_held(probes.data(), free, 0, batch);
  std::size_t fit_count = 0;
  for (std::size_t i = 0; i < batch; ++i) {
    Candidate& c = drawn[i];
    if (c.fits && !c.held && !free[i]) {
      c.held = true;
      mark_taken(c, shared);
    }
    if (free[i]) {
      fitting[fit_count] = c.address;
      fit_index[fit_count++] = i;
    }
  }
  if (kept == 0 || fit_count == 0) return;
  list.kept_contains_each(fitting, fit_count, kept, found);
  for (std::size_t j = 0; j < fit_count; ++j) {
    if (!found[j]) continue;
    Candidate& c = drawn[fit_index[j]];
    c.held = true;
    mark_taken(c, shared);
  }
}

bool Generator::take_free_attempt(BlockSlot& slot, Candidate* drawn, std::size_t batch,
                                  const SeenInBlock* seen, bool& last_was_length_failure,
                                  Candidate*& candidate) {
  const bool shared = seen == nullptr;
  for (std::size_t i = 0; i < batch; ++i) {
    candidate = &drawn[i];
    if (!candidate->fits) {
      last_was_length_failure = true;
      continue;
    }
    last_was_length_failure = false;
    if (candidate->held) continue;
    if (seen != nullptr && seen->holds_hash(candidate->probes.h0)) continue;
    if (keys_) {
      slot.key = accent_fingerprint(candidate->address);
      if (keys_->contains(slot.key)) {
        // Taken for good: the keys only grow.
        mark_taken(*candidate, shared);
        continue;
      }
      if (seen != nullptr && seen->holds_key(slot.key)) continue;
    }
    slot.address = candidate->address;
    slot.probes = candidate->probes;
    slot.names = candidate->names;
    slot.listed = true;
    slot.attempt = candidate->attempt;
    return true;
  }
  return false;
}

void Generator::block_position(BlockSlot& slot, Rng& rng, std::size_t attempts,
                               const AddressList& list, std::size_t kept, const SeenInBlock* seen) {
  thread_local std::vector<Candidate> drawn(BLOCK_AHEAD);
  const bool shared = seen == nullptr;
  slot.carried = slot.number;
  // As next_email: with an empty length range or no first names, every attempt would fail.
  if (settings_.min_length > settings_.max_length || settings_.first_names->empty()) {
    block_position_without_names(slot, rng, drawn[0], list, kept, seen);
    return;
  }
  bool last_was_length_failure = false;
  Candidate* candidate = nullptr;
  // Most positions not yet past the lists find a free attempt at once: a small first batch.
  for (std::size_t done = 0; done < attempts;) {
    const std::size_t batch = std::min(attempts - done, done == 0 ? std::size_t{4} : BLOCK_AHEAD);
    draw_block_batch(rng, drawn.data(), batch, shared, list, kept);
    if (take_free_attempt(slot, drawn.data(), batch, seen, last_was_length_failure, candidate)) {
      return;
    }
    done += batch;
  }
  // A `user` form is made from no name.
  if (last_was_length_failure && owns_user_cells_) {
    slot.names = {};
    block_numbered(slot, "user", pick_domain_at(rng).first, list, kept, seen);
    return;
  }
  // The duplicate fallback keeps the last attempt's user part and domain.
  slot.names = candidate->names;
  if (!candidate->composed) compose(*candidate);
  const std::string_view address = candidate->address;
  block_numbered(slot, address.substr(0, candidate->user_length),
                 address.substr(candidate->user_length + 1), list, kept, seen);
}

void Generator::block_renumber(BlockSlot& slot, const AddressList& list, std::size_t kept,
                               const SeenInBlock& seen) {
  const std::string user = slot.address.substr(0, slot.user_length);
  const std::string domain = slot.address.substr(slot.address.rfind('@') + 1);
  ++slot.carried;
  block_numbered(slot, user, domain, list, kept, &seen);
}

void Generator::take_block(const std::vector<BlockSlot>& slots, std::size_t n,
                           std::vector<UniquenessFilter::Probes>& probes) {
  probes.resize(n);
  std::uint64_t numbered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const BlockSlot& slot = slots[i];
    probes[i] = slot.probes;
    if (slot.listed) {
      attempts_.set(slot.attempt);
    } else {
      ++numbered;
    }
    if (keys_) keys_->insert(slot.key);
  }
  // Set by atomic ORs: the words do not depend on which thread sets which bit.
  constexpr std::size_t STRETCH = 2048;
  const std::vector<std::uint8_t> take(std::min(n, STRETCH), 1);
  for_each_index((n + STRETCH - 1) / STRETCH, [&](std::size_t b) {
    const std::size_t first = b * STRETCH;
    const std::size_t last = std::min(n, first + STRETCH);
    filter_->insert_each(probes.data() + first, take.data(), 0, last - first);
  });
  filter_->count_inserted(n);
  issued_ += n;
  numbered_count_ += numbered;
  if (n != 0) emitted_names_ = slots[n - 1].names;
}

}  // namespace corvane
