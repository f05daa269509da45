#include "generator/generation/chunks.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "generator/base/parallel_for.hpp"
#include "generator/base/unicode_text.hpp"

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

NameRef listed_ref(const ListedName& name) {
  return NameRef{name.list->lower(name.index), name.list->initial(name.index), name.list,
                 name.index};
}

// The chunk's share of the stretch's places, in the order of the patterns (or mixed).
std::size_t walk_chunk(const ChunkView& view, std::uint64_t index, AddressList& list) {
  const WalkStretch& stretch = *view.stretch;
  const PatternWalks& walks = *stretch.walks;
  const DomainTable domains(*view.domains);
  ChunkWriter writer(view, index, list);
  std::uint64_t at = view.plan.begin(index);
  const std::uint64_t end = at + view.plan.size(index);
  // Pattern p's places begin at `offset` in the stretch.
  std::size_t p = 0;
  std::uint64_t offset = 0;
  std::array<std::uint64_t, std::size(PATTERNS) + 1> begins{};
  for (std::size_t k = 0; k < std::size(PATTERNS); ++k)
    begins[k + 1] = begins[k] + stretch.count[k];
  for (std::uint64_t i = 0; at < end; ++at, ++i) {
    if (i % 4096 == 0 && stop_requested(view)) [[unlikely]]
      break;
    std::uint64_t taken = at;
    if (stretch.mixed) {
      taken = stretch.mixing(at);
      p = 0;
      while (taken >= begins[p + 1]) ++p;
      offset = begins[p];
    } else {
      while (at >= offset + stretch.count[p]) offset += stretch.count[p++];
    }
    const PatternWalk& walk = walks.patterns[p];
    const Pattern& pattern = PATTERNS[p];
    const std::uint64_t place = walk.order(stretch.from[p] + (taken - offset));
    const auto [domain, number, last_index, first_index] = walk.at(place);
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

// The chunk's draws: names, pattern, number and domain, each address redrawn up to
// CHUNK_DRAWS times while its user part is outside the length range.
std::size_t draw_chunk(const ChunkView& view, std::uint64_t index, AddressList& list, Rng& rng) {
  const std::uint64_t n = view.plan.size(index);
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

std::uint64_t worker_threads() {
  // Each chunk has an arena of its own, and references can name a bounded number of them.
  return std::clamp<std::uint64_t>(pool_threads(), 1, AddressList::MAX_ARENAS - 3);
}

// Names are copied with put_padded straight from the name lists.
static_assert(NameList::READ_SLACK >= COPY_SLACK);
// Made names are written into buffers with COPY_SLACK to spare.
static_assert(COPY_SLACK >= LetterNameModel::WRITE_SLACK);

std::size_t generate_chunk(const ChunkView& view, std::uint64_t index, AddressList& list,
                           Rng& rng) {
  if (view.stretch != nullptr) return walk_chunk(view, index, list);
  return draw_chunk(view, index, list, rng);
}

Result<AddressList, std::error_code> run_chunks(const ChunkView& view) {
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
  if (stop_requested(view)) return STOPPED;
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

}  // namespace corvane
