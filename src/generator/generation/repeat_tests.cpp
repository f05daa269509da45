#include "generator/generation/repeat_tests.hpp"

#include <algorithm>
#include <vector>

#include "generator/base/parallel_for.hpp"

namespace corvane {

std::string_view text_of(const AddressList& list, const AddressRef& ref, std::string& buffer) {
  buffer.resize(AddressList::full_length(ref, list.tail(ref)) + AddressList::HEAD_BYTES);
  buffer.resize(static_cast<std::size_t>(list.copy_to(ref, buffer.data()) - buffer.data()));
  return buffer;
}

void drop_untaken(AddressList& list, Generator& generator) {
  const ExcludedSet* excluded = generator.excluded();
  KeySet* keys = generator.keys();
  if ((excluded == nullptr && keys == nullptr) || list.empty()) return;
  AddressRefs& refs = list.refs();
  constexpr std::size_t BLOCK = 65536;
  const std::size_t blocks = (refs.size() + BLOCK - 1) / BLOCK;
  std::vector<std::uint8_t> drop(refs.size(), 0);
  std::vector<std::uint64_t> fingerprints(keys != nullptr ? refs.size() : 0);
  const bool excluded_by_key =
      excluded != nullptr && excluded->rule() == DistinctRule::Accents && keys != nullptr;
  for_each_index(blocks, [&](std::size_t b) {
    std::string address;
    const std::size_t end = std::min(refs.size(), (b + 1) * BLOCK);
    for (std::size_t i = b * BLOCK; i < end; ++i) {
      const std::string_view text = text_of(list, refs[i], address);
      if (keys != nullptr) fingerprints[i] = accent_fingerprint(text);
      if (excluded == nullptr) continue;
      drop[i] = (excluded_by_key ? excluded->contains_fingerprint(fingerprints[i])
                                 : excluded->contains(text))
                    ? 1
                    : 0;
    }
  });
  if (keys != nullptr) keys->reserve(keys->size() + refs.size());
  std::size_t out = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (drop[i]) continue;
    if (keys != nullptr && !keys->insert(fingerprints[i])) continue;
    refs[out++] = refs[i];
  }
  refs.resize(out);
}

void sort_and_drop(AddressList& list, Generator& generator, bool keep_first) {
  if (generator.keys() != nullptr) {
    drop_untaken(list, generator);
    list.sort_unique(keep_first);
  } else {
    list.sort_unique(keep_first);
    drop_untaken(list, generator);
  }
}

namespace {

// The order of sort_unique, between references of two lists.
int compare_refs(const AddressList& a, const AddressRef& ra, const AddressList& b,
                 const AddressRef& rb) {
  if (ra.key != rb.key) return ra.key < rb.key ? -1 : 1;
  if (ra.key2 != rb.key2) return ra.key2 < rb.key2 ? -1 : 1;
  const std::string_view rest_a = a.tail(ra);
  const std::string_view rest_b = b.tail(rb);
  const std::size_t length_a = AddressList::full_length(ra, rest_a);
  const std::size_t length_b = AddressList::full_length(rb, rest_b);
  // Equal through byte 16, zero padding included: a side that ends there is a prefix.
  if (length_a <= AddressList::HEAD_BYTES || length_b <= AddressList::HEAD_BYTES) {
    return length_a < length_b ? -1 : (length_a > length_b ? 1 : 0);
  }
  const int c = rest_a.compare(rest_b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Up to this many held references a candidate, the held references in one array are scanned
// instead of galloped through: the scan reads them in order, which the memory fetches ahead,
// where galloping waits on each comparison.
constexpr std::size_t SCAN_MOST = 64;

using address_arena::head_equal;
using address_arena::head_less;

// Clears take[i] for the references [first, last) of `sorted` (in order) that are among the
// sorted references held_at(begin) .. held_at(end - 1) of `list`. First each candidate's run of
// equal heads is found by galloping on from where the one before it was, on the heads alone:
// the search reads the list forwards, a stretch costs about its length, and no tail is read;
// with `scan`, every held head on the way is read (see SCAN_MOST).
// Then only the candidates whose head is held compare the bytes after it, their tails fetched
// a few candidates ahead: the tails lie anywhere in the arenas, and their misses then overlap.
template <class HeldAt>
void drop_held(const AddressList& sorted, std::size_t first, std::size_t last,
               const AddressList& list, const HeldAt& held_at, std::size_t begin, std::size_t end,
               bool scan, std::uint8_t* take) {
  const AddressRefs& candidates = sorted.refs();
  struct Run {
    std::size_t candidate;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Run> runs;
  std::size_t at = begin;
  for (std::size_t i = first; i < last && at < end; ++i) {
    if (!take[i]) continue;
    const AddressRef& candidate = candidates[i];
    // The first held head not below the candidate's, from `at` on.
    std::size_t step = 1;
    std::size_t low = at;
    if (scan) {
      while (low < end && head_less(held_at(low), candidate)) ++low;
    } else if (head_less(held_at(low), candidate)) {
      while (low + step < end && head_less(held_at(low + step), candidate)) {
        low += step;
        step *= 2;
      }
      std::size_t high = std::min(low + step, end);
      ++low;
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (head_less(held_at(mid), candidate)) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
    }
    at = low;
    std::size_t run_end = at;
    while (run_end < end && head_equal(held_at(run_end), candidate)) ++run_end;
    if (run_end > at) runs.push_back({i, at, run_end});
  }
  // The held tails of a run fetched this many runs ahead (a run holds a few references).
  constexpr std::size_t FETCH_AHEAD = 8;
  constexpr std::size_t FETCH_MOST = 4;
  auto fetch = [&](const Run& run) {
    const AddressRef& candidate = candidates[run.candidate];
    if (AddressList::length(candidate) <= AddressList::HEAD_BYTES) return;
    __builtin_prefetch(sorted.tail_data(candidate));
    for (std::size_t k = run.begin; k < run.end && k < run.begin + FETCH_MOST; ++k) {
      __builtin_prefetch(list.tail_data(held_at(k)));
    }
  };
  for (std::size_t r = 0; r < runs.size() && r < FETCH_AHEAD; ++r) fetch(runs[r]);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r + FETCH_AHEAD < runs.size()) fetch(runs[r + FETCH_AHEAD]);
    const Run& run = runs[r];
    const AddressRef& candidate = candidates[run.candidate];
    std::size_t low = run.begin;
    std::size_t high = run.end;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (compare_refs(list, held_at(mid), sorted, candidate) < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low < run.end && compare_refs(list, held_at(low), sorted, candidate) == 0) {
      take[run.candidate] = 0;
    }
  }
}

// Where the sorted references held_at(begin) .. held_at(end - 1) of `list` would put
// reference i of `sorted`.
template <class HeldAt>
std::size_t lower_bound_in(const AddressList& list, const HeldAt& held_at, std::size_t begin,
                           std::size_t end, const AddressList& sorted, std::size_t i) {
  while (begin < end) {
    const std::size_t mid = begin + (end - begin) / 2;
    if (compare_refs(list, held_at(mid), sorted, sorted.refs()[i]) < 0) {
      begin = mid + 1;
    } else {
      end = mid;
    }
  }
  return begin;
}

}  // namespace

void drop_held_in_sorted(const AddressList& candidates, std::size_t first, std::size_t last,
                         const AddressList& list, std::size_t kept, std::uint8_t* take) {
  const auto in_list = [&](std::size_t at) -> const AddressRef& { return list.refs()[at]; };
  drop_held(candidates, first, last, list, in_list,
            lower_bound_in(list, in_list, 0, kept, candidates, first), kept,
            kept <= SCAN_MOST * candidates.size(), take);
}

// The searches go 64 at a time, their fetches overlapping.
void drop_held_by_fingerprint(const AddressList& candidates, std::size_t first, std::size_t last,
                              const AddressList& list, std::size_t kept, std::uint8_t* take) {
  constexpr std::size_t AT_ONCE = FingerprintIndex::MOST_AT_ONCE;
  std::string texts[AT_ONCE];
  std::string_view views[AT_ONCE];
  std::size_t which[AT_ONCE];
  bool found[AT_ONCE];
  for (std::size_t i = first; i < last;) {
    std::size_t n = 0;
    for (; i < last && n < AT_ONCE; ++i) {
      if (!take[i]) continue;
      views[n] = text_of(candidates, candidates.refs()[i], texts[n]);
      which[n++] = i;
    }
    list.kept_contains_each(views, n, kept, found);
    for (std::size_t j = 0; j < n; ++j) {
      if (found[j]) take[which[j]] = 0;
    }
  }
}

}  // namespace corvane
