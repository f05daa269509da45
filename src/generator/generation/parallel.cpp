#include "generator/generation/parallel.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "generator/addresses/patterns.hpp"
#include "generator/base/keyed_permutation.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/base/portable_math.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/generation/address_estimate.hpp"

namespace corvane {

namespace {

struct NameRef {
  std::string_view lower;
  std::string_view initial;
  // The list it came from and its place there; none for a name a letter model made.
  const NameList* list = nullptr;
  std::size_t index = 0;
};

// The number a name a letter model made carries: the list entry it spells, if any, or MADE.
// Out of line: the word model never calls it.
[[gnu::noinline]] std::uint32_t made_id(const NameRef& name, const EntryPositions* entries) {
  if (entries != nullptr) {
    if (const auto it = entries->find(name.lower); it != entries->end()) {
      return static_cast<std::uint32_t>(it->second);
    }
  }
  return NameIds::MADE;
}

// The number a chunk's name carries: its place in the word list, then the cache's.
inline std::uint32_t carried_id(const NameRef& name, const NameList& words,
                                const EntryPositions* entries) {
  if (name.list == nullptr) [[unlikely]]
    return made_id(name, entries);
  return static_cast<std::uint32_t>(name.list == &words ? name.index : words.size() + name.index);
}

// A name made by a letter model for one attempt, with room for put_padded's wide reads.
struct MadeName {
  const LetterNameModel* model = nullptr;
  const LetterStart* start = nullptr;
  std::string bytes;

  MadeName(const LetterNameModel* m, const LetterStart* s) : model(m), start(s) {
    if (model != nullptr) bytes.assign(model->max_bytes() + COPY_SLACK, '\0');
  }
};

NameRef pick_chunk_name(const ChunkView& view, const NameList& words, const NameList& cache,
                        const DistinctNames* distinct, MadeName& made, Rng& rng) {
  if (distinct != nullptr) {
    const ListedName& name = (*distinct)[rng.below(distinct->size())];
    return NameRef{name.list->lower(name.index), name.list->initial(name.index), name.list,
                   name.index};
  }
  auto from = [&](const NameList& list) {
    const std::size_t i = rng.below(list.size());
    return NameRef{list.lower(i), list.initial(i), &list, i};
  };
  if (view.markov_off) {
    // The draw is made even when the cache is empty, so both rules consume alike.
    const bool cached = rng.chance(0.6);
    return from(cached && !cache.empty() ? cache : words);
  }
  const NameSource source = choose_name_source(rng, view.fast_mode, view.mix.wordlist_percent,
                                               view.mix.cache_percent, cache.empty());
  if (source == NameSource::Fresh && made.model != nullptr) [[unlikely]] {
    const std::size_t n = made.model->generate(rng, made.bytes.data(), made.start);
    if (n != 0) {
      std::size_t initial_end = 0;
      text::decode_next(made.bytes, initial_end);
      const std::string_view name(made.bytes.data(), n);
      return NameRef{name, name.substr(0, initial_end)};
    }
  }
  // Without a letter model no Markov model is asked here: the fresh-name share is served from
  // the word list.
  return from(source == NameSource::Cache ? cache : words);
}

// Runs every chunk of the plan, each into its own arena, and joins the references in chunk
// order. A plan of one chunk runs on the calling thread.
AddressList run_chunks(const ChunkView& view) {
  const ChunkPlan& plan = view.plan;
  const auto chunks = static_cast<std::size_t>(plan.chunk_count);
  AddressList list(chunks, static_cast<std::size_t>(plan.count));
  list.set_carries_names(view.carries_names);
  std::vector<std::size_t> kept(chunks, 0);
  AddressRef* refs = list.refs().data();
  auto run_one = [&](std::size_t i) {
    Rng rng = Rng::for_stream(view.stream_seed, CHUNK_STREAMS + i);
    kept[i] = generate_chunk(view, i, list, rng);
  };
  for_each_index(chunks, run_one);
  throw_if_stopped(view);
  // Close the gaps left by addresses that never fitted the length range.
  std::size_t out = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    const auto begin = static_cast<std::size_t>(plan.begin(i));
    if (out != begin) std::copy_n(refs + begin, kept[i], refs + out);
    out += kept[i];
  }
  list.refs().resize(out);
  return list;
}

}  // namespace

ChunkPlan ChunkPlan::make(std::uint64_t count, std::uint64_t threads) {
  ChunkPlan plan;
  plan.count = count;
  plan.chunk_size = std::max<std::uint64_t>(count / std::max<std::uint64_t>(threads, 1), 1000);
  plan.chunk_count = count / plan.chunk_size + (count % plan.chunk_size != 0 ? 1 : 0);
  return plan;
}

std::uint64_t ChunkPlan::size(std::uint64_t chunk) const {
  const std::uint64_t begin = chunk * chunk_size;
  return std::min(begin + chunk_size, count) - begin;
}

ChunkView ChunkView::of(const Generator& generator, const ChunkPlan& plan) {
  ChunkView view;
  static_cast<Settings&>(view) = generator.settings();
  view.plan = plan;
  if (view.carries_names && view.first_letters) {
    view.first_entries = std::make_shared<const EntryPositions>(entry_positions(*view.first_names));
    view.last_entries = std::make_shared<const EntryPositions>(entry_positions(*view.last_names));
  }
  return view;
}

ChunkPlan plan_for(const Generator& generator, std::uint64_t count) {
  return ChunkPlan::make(count, generator.settings().seed ? SEEDED_PLAN_THREADS : worker_threads());
}

std::shared_ptr<const DistinctNames> distinct_names(const NameList& words, const NameList& cache) {
  auto names = std::make_shared<DistinctNames>();
  std::unordered_set<std::string_view> seen;
  seen.reserve(words.size() + cache.size());
  for (const NameList* list : {&words, &cache}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (seen.insert(list->lower(i)).second) names->push_back({list, i});
    }
  }
  return names;
}

std::uint64_t worker_threads() {
  // Each chunk has an arena of its own, and references can name a bounded number of them.
  return std::clamp<std::uint64_t>(pool_threads(), 1, AddressList::MAX_ARENAS - 3);
}

// Names are copied with put_padded straight from the name lists.
static_assert(NameList::READ_SLACK >= COPY_SLACK);
// Made names are written into buffers with COPY_SLACK to spare.
static_assert(COPY_SLACK >= LetterNameModel::WRITE_SLACK);

namespace {

// The domains, copied once per chunk into one padded buffer so that each copies with a
// fixed-width move.
class DomainTable {
 public:
  explicit DomainTable(const std::vector<std::string>& domains) {
    for (const auto& d : domains) {
      spans_.push_back({bytes_.size(), d.size()});
      bytes_ += d;
    }
    if (domains.empty()) {
      spans_.push_back({0, EXAMPLE_DOMAIN.size()});
      bytes_ = EXAMPLE_DOMAIN;
    }
    bytes_.append(COPY_SLACK, '\0');
  }
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t i) const {
    return {bytes_.data() + spans_[i].first, spans_[i].second};
  }

 private:
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Builds a chunk's addresses from their names, pattern, number and domain, and stores those
// whose user part fits the length range into the chunk's arena, its references from the
// chunk's first position on.
class ChunkWriter {
 public:
  ChunkWriter(const ChunkView& view, std::uint64_t index, AddressList& list)
      : view_(view),
        index_(static_cast<std::size_t>(index)),
        arena_(list.arena(index_)),
        out_(list.refs().data() + view.plan.begin(index)) {
    // Spare capacity is only address space until written.
    arena_.reserve(static_cast<std::size_t>(view.plan.size(index)) * 32);
  }

  // False, storing nothing, where the user part is outside the length range.
  bool put(const NameRef& first, const NameRef& last, PatternKind kind, std::uint64_t number,
           std::string_view domain) {
    const std::string_view f = first.lower;
    const std::string_view initial = first.initial;
    const std::string_view l = last.lower;
    const std::size_t bound = user_part_bound(f, initial, l) + 1 + domain.size();
    char* start = stage_;
    if (bound + COPY_SLACK + AddressList::STAGE_SLACK > STAGE) [[unlikely]] {
      wide_.assign(bound + COPY_SLACK + AddressList::STAGE_SLACK, '\0');
      start = wide_.data();
    }
    char* end = write_user_part_with(put_padded, start, kind, f, initial, l, number);
    const auto user_length = static_cast<std::size_t>(end - start);
    if (user_length < view_.min_length || user_length > view_.max_length) return false;
    *end++ = '@';
    end = put_padded(end, domain);
    const auto length = static_cast<std::size_t>(end - start);
    if (length < AddressList::HEAD_BYTES) std::memset(end, 0, AddressList::HEAD_BYTES - length);
    out_[kept_++] = AddressList::store_staged(arena_, index_, start, length);
    if (view_.carries_names) {
      const NameList& first_words = *view_.first_names;
      const NameList& last_words = *view_.last_names;
      // Numbered as NameDisplays reads them: the word list's, then the cache's.
      const NameIds ids{carried_id(first, first_words, view_.first_entries.get()),
                        carried_id(last, last_words, view_.last_entries.get())};
      if (ids.first != NameIds::MADE && ids.last != NameIds::MADE) [[likely]] {
        AddressList::attach_names(arena_, ids);
      } else {
        // Shown capitalised, as the top-up's made names are.
        const std::string first_shown =
            ids.first == NameIds::MADE ? text::upper_first_char(first.lower) : std::string();
        const std::string last_shown =
            ids.last == NameIds::MADE ? text::upper_first_char(last.lower) : std::string();
        AddressList::attach_names(arena_, AddressList::CarriedNames{ids, first_shown, last_shown});
      }
    }
    return true;
  }

  std::size_t kept() const { return kept_; }

 private:
  // Addresses are built here, then stored; longer ones are built in `wide_`.
  static constexpr std::size_t STAGE = 256;
  const ChunkView& view_;
  std::size_t index_;
  ByteArena& arena_;
  AddressRef* out_;
  std::size_t kept_ = 0;
  alignas(64) char stage_[STAGE];
  std::string wide_;
};

}  // namespace

// A pattern's addresses as the places of a space of (first name or initial, last name,
// number, domain), walked in the order of a keyed permutation so that the walk makes no
// address twice and what a stretch of it makes favours no names.
struct PatternWalk {
  std::uint64_t firsts = 0;  // distinct first names, or their distinct initials
  std::uint64_t lasts = 1;   // distinct last names; 1 where the pattern shows none
  std::uint64_t numbers = 1;
  std::uint64_t first_number = 0;  // the number of the first of them (0: none)
  std::uint64_t domains = 1;
  std::uint64_t size = 0;  // their product; 0 where it is too large to walk
  std::uint64_t walked = 0;
  KeyedPermutation order;
};

// The walks of a top-up's rounds, one per pattern, and the names they walk through.
struct RoundWalks {
  std::shared_ptr<const DistinctNames> first;
  std::shared_ptr<const DistinctNames> last;
  // The first names by initial: initial g's are by_initial[initial_begin[g] ..
  // initial_begin[g + 1]).
  DistinctNames by_initial;
  std::vector<std::size_t> initial_begin;
  std::array<PatternWalk, std::size(PATTERNS)> patterns;
  // Picks the name a record shows where the address does not: the first name behind an
  // initial, the last name beside a pattern without one.
  std::uint64_t pick_key = 0;
};

// The places of each pattern's walk that one slice makes: [from, from + count).
struct SliceWalk {
  const RoundWalks* walks = nullptr;
  std::array<std::uint64_t, std::size(PATTERNS)> from{};
  std::array<std::uint64_t, std::size(PATTERNS)> count{};
  // Where set, the chunks take the places in the order of this permutation of the stretch's
  // (the patterns' places one pattern after another otherwise): where the chunks' order is the
  // output's, the patterns then come mixed.
  bool mixed = false;
  KeyedPermutation mixing;
};

namespace {

NameRef listed_ref(const ListedName& name) {
  return NameRef{name.list->lower(name.index), name.list->initial(name.index), name.list,
                 name.index};
}

// The chunk's share of the slice's places, in the order of the patterns.
std::size_t generate_walk_chunk(const ChunkView& view, std::uint64_t index, AddressList& list) {
  const SliceWalk& slice = *view.walk;
  const RoundWalks& walks = *slice.walks;
  const DomainTable domains(*view.domains);
  ChunkWriter writer(view, index, list);
  std::uint64_t at = view.plan.begin(index);
  const std::uint64_t end = at + view.plan.size(index);
  // Pattern p's places begin at `offset` in the slice.
  std::size_t p = 0;
  std::uint64_t offset = 0;
  std::array<std::uint64_t, std::size(PATTERNS) + 1> begins{};
  for (std::size_t k = 0; k < std::size(PATTERNS); ++k) begins[k + 1] = begins[k] + slice.count[k];
  for (std::uint64_t i = 0; at < end; ++at, ++i) {
    if (i % 4096 == 0 && stop_requested(view)) [[unlikely]]
      break;
    std::uint64_t taken = at;
    if (slice.mixed) {
      taken = slice.mixing(at);
      p = 0;
      while (taken >= begins[p + 1]) ++p;
      offset = begins[p];
    } else {
      while (at >= offset + slice.count[p]) offset += slice.count[p++];
    }
    const PatternWalk& walk = walks.patterns[p];
    const Pattern& pattern = PATTERNS[p];
    const std::uint64_t place = walk.order(slice.from[p] + (taken - offset));
    std::uint64_t rest = place;
    const std::uint64_t domain = rest % walk.domains;
    rest /= walk.domains;
    const std::uint64_t number = walk.first_number + rest % walk.numbers;
    rest /= walk.numbers;
    const std::uint64_t last_index = rest % walk.lasts;
    const std::uint64_t first_index = rest / walk.lasts;
    const std::uint64_t pick = splitmix64_mix(place ^ walks.pick_key);
    NameRef first;
    if (pattern.initial_only) {
      const std::size_t begin = walks.initial_begin[first_index];
      const std::size_t names = walks.initial_begin[first_index + 1] - begin;
      first = listed_ref(walks.by_initial[begin + pick % names]);
    } else {
      first = listed_ref((*walks.first)[first_index]);
    }
    const NameRef last = listed_ref(
        (*walks.last)[pattern.with_last ? last_index : (pick >> 32) % walks.last->size()]);
    writer.put(first, last, pattern.kind, number, domains[domain]);
  }
  return writer.kept();
}

}  // namespace

std::size_t generate_chunk(const ChunkView& view, std::uint64_t index, AddressList& list,
                           Rng& rng) {
  const std::uint64_t n = view.plan.size(index);
  if (view.walk != nullptr) return generate_walk_chunk(view, index, list);
  // Nothing can fit, or (a part of a partitioned run) there are no first names to draw.
  if (view.min_length > view.max_length || view.first_names->empty()) return 0;
  const NameList& first_words = *view.first_names;
  const NameList& first_cache = *view.first_cache;
  const NameList& last_words = *view.last_names;
  const NameList& last_cache = *view.last_cache;
  const DomainTable domains(*view.domains);
  const bool no_domains = view.domains->empty();
  ChunkWriter writer(view, index, list);
  MadeName first_made(view.first_letters.get(), view.first_start.get());
  MadeName last_made(view.last_letters.get(), nullptr);
  const DistinctNames* first_distinct = view.first_distinct.get();
  const DistinctNames* last_distinct = view.last_distinct.get();

  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 4096 == 0 && stop_requested(view)) [[unlikely]]
      break;
    for (int draw = 0; draw < CHUNK_DRAWS; ++draw) {
      const NameRef first =
          pick_chunk_name(view, first_words, first_cache, first_distinct, first_made, rng);
      const NameRef last =
          pick_chunk_name(view, last_words, last_cache, last_distinct, last_made, rng);
      const Pattern& pattern = view.patterns.draw(rng);
      std::uint64_t number = 0;
      if (pattern.numbered) {
        if (!view.sequential_numbers) [[likely]] {
          number = rng.between(pattern.chunk_numbers.min, pattern.chunk_numbers.max);
        } else {
          number = sequential_number(rng, pattern);
        }
      }
      const std::string_view domain = domains[no_domains ? 0 : rng.below(domains.size())];
      if (writer.put(first, last, pattern.kind, number, domain)) break;
    }
  }
  return writer.kept();
}

namespace {

// The address of `ref`, written into `buffer` (no allocation once it is large enough).
std::string_view text_of(const AddressList& list, const AddressRef& ref, std::string& buffer) {
  buffer.resize(AddressList::full_length(ref, list.tail(ref)) + AddressList::HEAD_BYTES);
  buffer.resize(static_cast<std::size_t>(list.copy_to(ref, buffer.data()) - buffer.data()));
  return buffer;
}

// Drops the listed addresses that the generator must not produce: the excluded ones and, by
// accents, those whose key the generator has kept already or an address earlier in the list
// has (the first of each key in list order stays); the keys of the rest join the generator's.
// The rest keep their order.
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

// Sorts a pass's addresses by their bytes, keeping one of each (the first by position with
// `keep_first`), and drops what the generator must not produce. By accents the keys come
// first, in the order the chunks made the addresses (so their bytes are read in the order they
// were written, and the first of each key by position stays); the sort then finds no repeat.
void sort_and_drop(AddressList& list, Generator& generator, bool keep_first) {
  if (generator.keys() != nullptr) {
    drop_untaken(list, generator);
    list.sort_unique(keep_first);
  } else {
    list.sort_unique(keep_first);
    drop_untaken(list, generator);
  }
}

// The first pass's arenas hold the bytes of every address it made. Where it kept fewer than
// half (a part near the end of its lists keeps a fifth), the kept ones are copied out and the
// arenas freed: the bytes of the repeats would otherwise be held, beyond the budget, while the
// top-up makes the rest.
void drop_spent_arenas(AddressList& list, std::uint64_t made) {
  if (list.size() * 2 < made) list.compact();
}

// Round slices draw from streams of their own, apart from the first pass's chunks.
constexpr std::uint64_t ROUND_STREAM_SALT = 0x726f756e'64736c63ULL;  // "roundslc"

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

// Up to this many held references a candidate, the held references in one array are walked
// instead of galloped through: the walk reads them in order, which the memory fetches ahead,
// where galloping waits on each comparison.
constexpr std::size_t WALK_MOST = 64;

using address_arena::head_equal;
using address_arena::head_less;

// Clears take[i] for the references [first, last) of `sorted` (in order) that are among the
// sorted references held_at(begin) .. held_at(end - 1) of `list`. First each candidate's run of
// equal heads is found by galloping on from where the one before it was, on the heads alone:
// the search reads the list forwards, a stretch costs about its length, and no tail is read;
// with `walk`, every held head on the way is read (see WALK_MOST).
// Then only the candidates whose head is held compare the bytes after it, their tails fetched
// a few candidates ahead: the tails lie anywhere in the arenas, and their misses then overlap.
template <class HeldAt>
void drop_held(const AddressList& sorted, std::size_t first, std::size_t last,
               const AddressList& list, const HeldAt& held_at, std::size_t begin, std::size_t end,
               bool walk, std::uint8_t* take) {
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
    if (walk) {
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

// The same for a list whose first `kept` are in chunk order, indexed by fingerprint: the
// searches go 64 at a time, their fetches overlapping.
void drop_kept_by_fingerprint(const AddressList& candidates, std::size_t first, std::size_t last,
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

// What a slice works in, kept from one slice to the next: fresh pages cost a fault each,
// which where memory is virtualised takes about as long as the slice's filter work itself.
struct SliceBuffers {
  std::vector<std::uint8_t> take;
  std::vector<UniquenessFilter::Probes> probes;

  void size_for(std::size_t n) {
    reserve_on_huge_pages(take, n);
    reserve_on_huge_pages(probes, n);
    take.assign(n, 1);
    probes.resize(n);
  }
};

// Clears all but `most` of the set take flags among the first `n`, keeping those whose
// probes' second hash is lowest (ties to the earlier). The hash is keyed and spread evenly, so
// the addresses kept favour no range of bytes, and they do not depend on the threads.
void keep_at_most(std::uint8_t* take, const UniquenessFilter::Probes* probes, std::size_t n,
                  std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += take[i];
  if (count <= most) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> taken;
  taken.reserve(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (take[i]) taken.emplace_back(probes[i].h1, i);
  }
  std::nth_element(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(most), taken.end());
  for (auto it = taken.begin() + static_cast<std::ptrdiff_t>(most); it != taken.end(); ++it) {
    take[it->second] = 0;
  }
}

// The names the rounds draw evenly: with the word models only (a letter model's names are
// made, not listed), and none where a list is empty.
struct RoundNames {
  std::shared_ptr<const DistinctNames> first;
  std::shared_ptr<const DistinctNames> last;

  static RoundNames of(const Settings& settings) {
    RoundNames names;
    if (settings.first_letters != nullptr) return names;
    names.first = distinct_names(*settings.first_names, *settings.first_cache);
    names.last = distinct_names(*settings.last_names, *settings.last_cache);
    if (names.first->empty() || names.last->empty()) return {};
    return names;
  }
};

// Round walks' keys, apart from every other stream of the run.
constexpr std::uint64_t WALK_SALT = 0x77616c6b'706c6163ULL;  // "walkplac"
// Walks longer than this are not taken: their patterns have room beyond any run, where drawn
// addresses are seldom repeats.
constexpr std::uint64_t MOST_WALKED = std::uint64_t{1} << 62;

// The walks for a top-up of the generator's lists: none with the letter models, or where a
// pattern that has room has too many places to walk.
std::unique_ptr<RoundWalks> make_walks(const Settings& settings, const RoundNames& names,
                                       const AddressEstimate& room) {
  if (names.first == nullptr) return nullptr;
  auto walks = std::make_unique<RoundWalks>();
  walks->first = names.first;
  walks->last = names.last;
  // Grouped by initial in the order the initials first come.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<DistinctNames> groups;
  for (const ListedName& name : *names.first) {
    const auto [it, added] = group_of.try_emplace(name.list->initial(name.index), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(name);
  }
  for (const DistinctNames& group : groups) {
    walks->initial_begin.push_back(walks->by_initial.size());
    walks->by_initial.insert(walks->by_initial.end(), group.begin(), group.end());
  }
  walks->initial_begin.push_back(walks->by_initial.size());
  const std::uint64_t domains = std::max<std::size_t>(1, settings.domains->size());
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const Pattern& pattern = PATTERNS[p];
    PatternWalk& walk = walks->patterns[p];
    walk.firsts = pattern.initial_only ? groups.size() : names.first->size();
    walk.lasts = pattern.with_last ? names.last->size() : 1;
    if (pattern.numbered) {
      // As the rounds draw them: 0 (none) where the pattern may go without, 1 to
      // SEQUENTIAL_NUMBER_MAX (the chunks' narrower ranges lie within).
      walk.first_number = pattern.needs_number ? 1 : 0;
      walk.numbers = SEQUENTIAL_NUMBER_MAX + 1 - walk.first_number;
    }
    walk.domains = domains;
    __extension__ typedef unsigned __int128 Wide;
    const Wide size = static_cast<Wide>(walk.firsts) * walk.lasts * walk.numbers * walk.domains;
    if (size > MOST_WALKED) {
      if (room.pattern_user_parts[p] != 0) return nullptr;
      continue;
    }
    walk.size = static_cast<std::uint64_t>(size);
    walk.order =
        KeyedPermutation(walk.size, splitmix64_mix(settings.stream_seed ^ (WALK_SALT + p)));
  }
  walks->pick_key = splitmix64_mix(settings.stream_seed ^ (WALK_SALT + std::size(PATTERNS)));
  return walks;
}

// One slice of a top-up round: `ask` more addresses made by parallel chunks, sorted and freed
// of repeats; those in the excluded set, in the sorted part (the list's first `kept`) or
// that the filter may hold (every earlier slice inserted what it appended) are dropped, and
// of the rest at most `most` are appended and inserted in the filter, for the next slice and
// the attempt loop that may follow. Returns how many were appended.
//
// The filter's word is taken without a look at the bytes: it never misses an address it was
// given, and of the new addresses it drops its false-positive rate's share (about 1 %), which
// costs a little yield, never a repeat. Near the end of the lists most candidates are repeats
// of earlier slices, and the exact search among those took most of a slice.
std::uint64_t top_up_slice(Generator& generator, AddressList& list, std::size_t kept,
                           SliceBuffers& buffers, std::uint64_t ask, std::uint64_t most,
                           std::uint64_t slice, const PatternWeights& patterns,
                           const RoundNames& names, const SliceWalk* walk) {
  ChunkView view = ChunkView::of(generator, plan_for(generator, ask));
  view.patterns = patterns;
  view.first_distinct = names.first;
  view.last_distinct = names.last;
  if (walk != nullptr) view.walk = std::make_shared<const SliceWalk>(*walk);
  view.stream_seed = splitmix64_mix(generator.settings().stream_seed ^ (ROUND_STREAM_SALT + slice));
  // The first pass fell short: its numbers' range is largely taken. The rounds draw from all
  // the numbers the estimate counts, as the attempt loop does.
  view.sequential_numbers = true;
  AddressList extra = run_chunks(view);
  // Of an address made twice, the names that come out must not depend on the sort's threads.
  sort_and_drop(extra, generator, view.carries_names);
  const std::size_t n = extra.size();
  buffers.size_for(n);
  std::vector<std::uint8_t>& take = buffers.take;
  std::vector<UniquenessFilter::Probes>& probes = buffers.probes;
  // Blocks of at most 16384, and a few for each thread (near the end of the lists a slice
  // holds a few hundred thousand): which block a candidate is in changes nothing.
  const std::size_t block_size =
      std::clamp<std::size_t>(n / (4 * static_cast<std::size_t>(worker_threads())), 2048, 16384);
  const std::size_t blocks = (n + block_size - 1) / block_size;
  UniquenessFilter& filter = generator.filter();
  for_each_index(blocks, [&](std::size_t b) {
    const std::size_t first = b * block_size;
    const std::size_t last = std::min(n, first + block_size);
    if (kept != 0 && list.indexed_by_fingerprint()) {
      drop_kept_by_fingerprint(extra, first, last, list, kept, take.data());
    } else if (kept != 0) {
      const auto in_list = [&](std::size_t at) -> const AddressRef& { return list.refs()[at]; };
      drop_held(extra, first, last, list, in_list,
                lower_bound_in(list, in_list, 0, kept, extra, first), kept, kept <= WALK_MOST * n,
                take.data());
    }
    // In byte order the tails lie anywhere in the slice's arenas: fetched a stretch ahead.
    constexpr std::size_t FETCH_AHEAD = 16;
    for (std::size_t i = first; i < std::min(last, first + FETCH_AHEAD); ++i) {
      if (take[i]) __builtin_prefetch(extra.tail_data(extra.refs()[i]));
    }
    std::string address;
    for (std::size_t i = first; i < last; ++i) {
      if (i + FETCH_AHEAD < last && take[i + FETCH_AHEAD])
        __builtin_prefetch(extra.tail_data(extra.refs()[i + FETCH_AHEAD]));
      if (!take[i]) continue;
      probes[i] = filter.hash(text_of(extra, extra.refs()[i], address));
    }
    if (filter.inserted() != 0) filter.drop_each_held(probes.data(), take.data(), first, last);
  });
  // A slice asked for more than is missing, expecting repeats, may find fewer.
  keep_at_most(take.data(), probes.data(), n, static_cast<std::size_t>(most));
  // Each block's bits are set by atomic ORs, so the words do not depend on which thread
  // runs which block (before, each thread read every probe for the words of its own range:
  // on many cores that was most of a slice).
  for_each_index(blocks, [&](std::size_t b) {
    filter.insert_each(probes.data(), take.data(), b * block_size,
                       std::min(n, (b + 1) * block_size));
  });
  const std::size_t before = list.size();
  std::size_t keeping = 0;
  for (const std::uint8_t t : take) keeping += t;
  filter.count_inserted(keeping);
  // The slice's arenas hold the bytes of every address it made. Where it keeps fewer than half
  // (near the end of the lists most are repeats), those kept are copied out and the arenas
  // freed, or the held bytes would grow many times beyond the addresses (and the budget).
  if (keeping * 2 < n || !list.adopt(std::move(extra), take)) {
    // (Also when there would be more arenas than references can name.)
    list.append_copies(extra, take);
  }
  return list.size() - before;
}

// Below this many draws the attempt loop is as quick as a round of chunks.
constexpr std::uint64_t ROUND_MINIMUM = 50000;

// The places of every walk that a walking first pass of `count` makes: as slices of the
// rounds would share them out, each pattern by its table weight times the share of its walk
// still ahead. Advances the walks.
SliceWalk first_pass_walk(RoundWalks& walks, std::uint64_t count) {
  SliceWalk stretch;
  stretch.walks = &walks;
  constexpr std::uint64_t STEPS = 64;
  for (std::uint64_t step = 0; step < STEPS; ++step) {
    std::array<double, std::size(PATTERNS)> free{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      const PatternWalk& walk = walks.patterns[p];
      if (walk.walked < walk.size) {
        free[p] = 1 - static_cast<double>(walk.walked) / static_cast<double>(walk.size);
      }
    }
    const PatternWeights patterns = leaning_weights_by_free(free);
    std::uint64_t ask = count * (step + 1) / STEPS - count * step / STEPS;
    std::array<std::uint64_t, std::size(PATTERNS)> shares{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      const PatternWalk& walk = walks.patterns[p];
      __extension__ typedef unsigned __int128 Wide;
      shares[p] = static_cast<std::uint64_t>(std::min<Wide>(
          static_cast<Wide>(ask) * patterns.weight[p] / patterns.total, walk.size - walk.walked));
    }
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      ask -= shares[p];
    }
    // What the shares left by rounding down, or by walks at their end, goes to the walks
    // with room in the table's order: the list holds exactly the places asked for where
    // there are so many.
    for (std::size_t p = 0; p < std::size(PATTERNS) && ask != 0; ++p) {
      const PatternWalk& walk = walks.patterns[p];
      const std::uint64_t more = std::min(ask, walk.size - walk.walked - shares[p]);
      shares[p] += more;
      ask -= more;
    }
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      stretch.count[p] += shares[p];
      walks.patterns[p].walked += shares[p];
    }
  }
  return stretch;
}

// How a first pass of `count` draws, or where it walks (`first.walks` set), the places of the
// walks it makes, in `walk`.
FirstPass plan_first_pass(const Generator& generator, std::uint64_t count, SliceWalk& walk) {
  FirstPass first;
  if (count < ROUND_MINIMUM) return first;
  first.room = estimate_distinct_addresses(generator.settings());
  first.patterns = first_pass_weights(first.room, count);
  const PatternWeights table = PatternWeights::table();
  // Leaning, it draws from all the numbers the estimate counts, as the rounds do.
  first.sequential_numbers = first.patterns.weight != table.weight;
  // Where it would lean, it walks the patterns' addresses if it can: a walk makes each once,
  // where a part of a billion-address run keeps about half of its draws and its rounds then
  // walked through places those draws had mostly taken. Where names are made by the letter
  // models there is nothing to walk, and it draws by the leaning weights.
  if (first_pass_keeps(first.room, count) < FIRST_PASS_LEANS_BELOW) {
    const RoundNames names = RoundNames::of(generator.settings());
    if (auto walks = make_walks(generator.settings(), names, first.room)) {
      walk = first_pass_walk(*walks, count);
      first.walks = std::move(walks);
    }
  }
  return first;
}

// Whether a first pass's addresses are sorted, or kept in the chunks' order (the progress
// path's), which is then the output's: a walk there takes its places mixed, not one pattern's
// after another's.
enum class FirstPassOrder { Sorted, Chunks };

// What a first pass's chunks read, with `first` set to how they draw (or walk).
ChunkView first_pass_view(const Generator& generator, std::uint64_t count, FirstPassOrder order,
                          FirstPass& first) {
  SliceWalk walk;
  first = plan_first_pass(generator, count, walk);
  std::uint64_t places = count;
  if (first.walks != nullptr) {
    places = 0;
    for (const std::uint64_t n : walk.count) places += n;
    if (order == FirstPassOrder::Chunks) {
      walk.mixed = true;
      walk.mixing = KeyedPermutation(places, splitmix64_mix(generator.settings().stream_seed ^
                                                            (WALK_SALT + std::size(PATTERNS) + 1)));
    }
  }
  ChunkView view = ChunkView::of(generator, plan_for(generator, places));
  view.patterns = first.patterns;
  view.sequential_numbers = first.sequential_numbers;
  if (first.walks != nullptr) view.walk = std::make_shared<const SliceWalk>(walk);
  return view;
}

}  // namespace

void top_up_in_rounds(Generator& generator, AddressList& list, std::uint64_t count,
                      const FirstPass& first, const PositionSink& set_position) {
  // A slice that keeps less than this share of what it made leaves the rest to the attempts:
  // by then the lists are spent, and an attempt loop that gives up soon costs less than
  // slices that keep so little. Above it a slice still makes an address in less time than
  // the attempt loop would, which draws by the table's weights into the fullest patterns
  // (a part of a billion-address run ends its rounds near 3 %).
  constexpr double SLICE_YIELD = 0.01;
  const std::size_t kept = list.size();
  // Even a shortfall of a few percent is made here: the attempt loop, which runs beside the
  // writing of the sorted part, takes about a microsecond an address on one core, far longer
  // than writing takes (at 10M names-en, 4 % short: 0.5 s of attempts
  // against 0.15 s for a round and 0.15 s for the writes).
  if (count - kept < ROUND_MINIMUM) return;
  // Slices of a sixteenth of the sorted part at most, so that a slice's addresses cost
  // little beside the whole; or a thirty-second of the count where the first pass kept less
  // than half (a part near the end of its lists): each slice tests against all that is held,
  // and slices sized by a small sorted part would be many.
  const std::uint64_t slice_limit =
      std::max<std::uint64_t>(std::max<std::uint64_t>(kept, count / 2) / 16, ROUND_MINIMUM);
  list.prepare_appends(static_cast<std::size_t>(count - kept));
  // The draws of each pattern so far: the first pass drew the count by its weights.
  const AddressEstimate& room = first.room;
  // (None where it walked instead.)
  std::array<double, std::size(PATTERNS)> drawn{};
  for (std::size_t p = 0; p < std::size(PATTERNS) && first.walks == nullptr; ++p) {
    drawn[p] = static_cast<double>(count) * first.patterns.weight[p] / first.patterns.total;
  }
  SliceBuffers buffers;
  const RoundNames names = RoundNames::of(generator.settings());
  // Where every pattern can be walked, the slices walk them: a walk makes each address once,
  // where drawing again and again from what is left of a pattern makes most of them many
  // times over once it is mostly taken (about 3.5 draws an address to fill 97 %).
  // A walking first pass left its walks to go on with.
  const std::unique_ptr<RoundWalks> walks = first.walks != nullptr
                                                ? std::make_unique<RoundWalks>(*first.walks)
                                                : make_walks(generator.settings(), names, room);
  // The last slice's yield, as what it kept of what it was asked for; the first slice asks
  // for what is missing.
  std::uint64_t last_taken = 1;
  std::uint64_t last_ask = 1;
  for (std::uint64_t slice = 0;; ++slice) {
    const std::uint64_t missing = count - list.size();
    // The draws that would make what is missing at the last yield: asking only for what is
    // missing would, at a yield of a few percent, take a hundred slices to close the gap.
    __extension__ typedef unsigned __int128 Wide;
    const Wide wide_needed = (static_cast<Wide>(missing) * last_ask + last_taken - 1) / last_taken;
    const std::uint64_t needed =
        wide_needed > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(wide_needed);
    if (needed < ROUND_MINIMUM) return;
    std::uint64_t ask = std::min(needed, slice_limit);
    std::uint64_t taken = 0;
    if (walks != nullptr) {
      // Each pattern's free share: what the first pass left of its room, times what its walk
      // has not yet reached.
      std::array<double, std::size(PATTERNS)> free{};
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        const double space =
            static_cast<double>(room.pattern_user_parts[p]) * static_cast<double>(room.domains);
        const PatternWalk& walk = walks->patterns[p];
        if (space > 0 && walk.walked < walk.size) {
          free[p] = (1 - one_minus_exp_neg(drawn[p] / space)) *
                    (1 - static_cast<double>(walk.walked) / static_cast<double>(walk.size));
        }
      }
      const PatternWeights patterns = leaning_weights_by_free(free);
      SliceWalk stretch;
      stretch.walks = walks.get();
      std::uint64_t places = 0;
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        const PatternWalk& walk = walks->patterns[p];
        const Wide share = static_cast<Wide>(ask) * patterns.weight[p] / patterns.total;
        stretch.from[p] = walk.walked;
        stretch.count[p] = static_cast<std::uint64_t>(
            std::min<Wide>(share, static_cast<Wide>(walk.size - walk.walked)));
        places += stretch.count[p];
      }
      // Every walk is at its end.
      if (places == 0) return;
      ask = places;
      taken = top_up_slice(generator, list, kept, buffers, ask, missing, slice, patterns, names,
                           &stretch);
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        walks->patterns[p].walked += stretch.count[p];
      }
    } else {
      const PatternWeights patterns = leaning_weights(room, drawn);
      taken = top_up_slice(generator, list, kept, buffers, ask, missing, slice, patterns, names,
                           nullptr);
      for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
        drawn[p] += static_cast<double>(ask) * patterns.weight[p] / patterns.total;
      }
    }
    if (set_position && taken != 0) set_position(list.size());
    if (static_cast<double>(taken) < SLICE_YIELD * static_cast<double>(ask)) return;
    last_taken = taken;
    last_ask = ask;
  }
}

PatternWeights leaning_weights(const AddressEstimate& room,
                               const std::array<double, std::size(PATTERNS)>& drawn) {
  std::array<double, std::size(PATTERNS)> free{};
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const double space =
        static_cast<double>(room.pattern_user_parts[p]) * static_cast<double>(room.domains);
    free[p] = space > 0 ? 1 - one_minus_exp_neg(drawn[p] / space) : 0;
  }
  return leaning_weights_by_free(free);
}

PatternWeights leaning_weights_by_free(const std::array<double, std::size(PATTERNS)>& free) {
  std::array<double, std::size(PATTERNS)> weight{};
  double sum = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    weight[p] = PATTERNS[p].weight * free[p];
    sum += weight[p];
  }
  PatternWeights leaning = PatternWeights::table();
  if (!(sum > 0)) return leaning;
  bool as_table = true;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const double share = weight[p] / sum;
    if (share < 0.999 * PATTERNS[p].weight / PATTERN_WEIGHTS ||
        share > 1.001 * PATTERNS[p].weight / PATTERN_WEIGHTS) {
      as_table = false;
    }
  }
  if (as_table) return leaning;
  return scaled_weights(weight);
}

double first_pass_keeps(const AddressEstimate& room, std::uint64_t count) {
  const auto draws = static_cast<double>(count);
  double kept = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const double space =
        static_cast<double>(room.pattern_user_parts[p]) * static_cast<double>(room.domains);
    const double drawn = draws * PATTERNS[p].weight / PATTERN_WEIGHTS;
    if (space > 0) kept += space * one_minus_exp_neg(drawn / space);
  }
  return count == 0 ? 1 : kept / draws;
}

PatternWeights first_pass_weights(const AddressEstimate& room, std::uint64_t count) {
  if (first_pass_keeps(room, count) >= FIRST_PASS_LEANS_BELOW) return PatternWeights::table();
  const auto draws = static_cast<double>(count);
  constexpr int STEPS = 64;
  std::array<double, std::size(PATTERNS)> drawn{};
  for (int step = 0; step < STEPS; ++step) {
    const PatternWeights leaning = leaning_weights(room, drawn);
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      drawn[p] += draws / STEPS * leaning.weight[p] / leaning.total;
    }
  }
  return scaled_weights(drawn);
}

PatternWeights scaled_weights(const std::array<double, std::size(PATTERNS)>& weight) {
  double sum = 0;
  for (const double w : weight) sum += w;
  constexpr double SCALE = 1 << 20;
  PatternWeights scaled;
  scaled.total = 0;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    // A pattern with any room keeps a weight: the even spread is only a model.
    const double share = weight[p] / sum * SCALE;
    scaled.weight[p] =
        weight[p] > 0 ? std::max<std::uint32_t>(1, static_cast<std::uint32_t>(share)) : 0;
    scaled.total += scaled.weight[p];
  }
  return scaled;
}

AddressList generate_first_pass(Generator& generator, std::uint64_t count, FirstPass& first) {
  ChunkView view = first_pass_view(generator, count, FirstPassOrder::Sorted, first);
  AddressList list = run_chunks(view);
  // Of an address made twice, the names that come out must not depend on the sort's threads.
  sort_and_drop(list, generator, view.carries_names);
  drop_spent_arenas(list, view.plan.count);
  list.build_index(list.size());
  if (list.size() < count) {
    generator.expect_top_up(count - list.size());
    list.prepare_appends(static_cast<std::size_t>(count - list.size()));
  }
  return list;
}

AddressList generate_sorted(Generator& generator, std::uint64_t count) {
  FirstPass first;
  AddressList list = generate_first_pass(generator, count, first);
  if (list.size() < count) top_up_in_rounds(generator, list, count, first);
  return list;
}

AddressList generate_parallel(Generator& generator, std::uint64_t count) {
  AddressList list = generate_sorted(generator, count);
  if (list.size() < count) {
    generator.generate_into(list, count - list.size(), list.indexed_prefix());
  }
  return list;
}

AddressList generate_first_pass_in_chunk_order(Generator& generator, std::uint64_t count,
                                               FirstPass& first, const PositionSink& set_position) {
  ChunkView view = first_pass_view(generator, count, FirstPassOrder::Chunks, first);
  view.markov_off = generator.settings().mix.markov_percent == 0;
  AddressList list = run_chunks(view);
  // By accents the keys are taken in chunk order here too, so the first of each key stays.
  drop_untaken(list, generator);
  list.unique_in_order();
  drop_spent_arenas(list, view.plan.count);
  if (set_position) set_position(list.size());
  if (list.size() < count) {
    generator.expect_top_up(count - list.size());
    list.prepare_appends(static_cast<std::size_t>(count - list.size()));
  }
  return list;
}

AddressList generate_in_chunk_order(Generator& generator, std::uint64_t count,
                                    const PositionSink& set_position) {
  FirstPass first;
  AddressList list = generate_first_pass_in_chunk_order(generator, count, first, set_position);
  if (list.size() < count) top_up_in_rounds(generator, list, count, first, set_position);
  return list;
}

AddressList generate_parallel_with_progress(Generator& generator, std::uint64_t count,
                                            const PositionSink& set_position) {
  AddressList list;
  if (count > SORTING_LIMIT) {
    list = generate_in_chunk_order(generator, count, set_position);
  } else {
    ChunkView view = ChunkView::of(generator, plan_for(generator, count));
    view.markov_off = generator.settings().mix.markov_percent == 0;
    list = run_chunks(view);
    sort_and_drop(list, generator, view.carries_names);
    list.build_index(list.size());
    if (list.size() < count) generator.expect_top_up(count - list.size());
    set_position(list.size());
  }
  // The sorted or indexed part; the top-up's rounds may have appended after it.
  const std::size_t kept = list.indexed_prefix();
  // In slices, so that the position follows a long top-up.
  while (list.size() < count) {
    const std::uint64_t n = std::min<std::uint64_t>(count - list.size(), TOP_UP_SLICE);
    generator.generate_into(list, n, kept);
    set_position(list.size());
  }
  return list;
}

}  // namespace corvane
