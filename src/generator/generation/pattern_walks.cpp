#include "generator/generation/pattern_walks.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "generator/base/random.hpp"

namespace corvane {

namespace {

// The walks' keys, apart from every other stream of the run.
constexpr std::uint64_t WALK_SALT = 0x77616c6b'706c6163ULL;  // "walkplac"
// Walks longer than this are not taken: their patterns have room beyond any run, where drawn
// addresses are seldom repeats.
constexpr std::uint64_t MOST_WALKED = std::uint64_t{1} << 62;

__extension__ typedef unsigned __int128 Wide;

// The first names grouped by initial, in the order the initials first come.
void group_by_initial(PatternWalks& walks, const DistinctNames& first) {
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<DistinctNames> groups;
  for (const ListedName& name : first) {
    const auto [it, added] = group_of.try_emplace(name.list->initial(name.index), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(name);
  }
  for (const DistinctNames& group : groups) {
    walks.initial_begin.push_back(walks.by_initial.size());
    walks.by_initial.insert(walks.by_initial.end(), group.begin(), group.end());
  }
  walks.initial_begin.push_back(walks.by_initial.size());
}

// Pattern p's walk through `walks`' names at `domains` domains; its size is 0 (and it is not
// keyed) where it has more places than MOST_WALKED, and `too_large` set.
PatternWalk pattern_walk(const PatternWalks& walks, std::size_t p, std::uint64_t domains,
                         std::uint64_t stream_seed, bool& too_large) {
  const Pattern& pattern = PATTERNS[p];
  PatternWalk walk;
  walk.firsts = pattern.initial_only ? walks.initial_begin.size() - 1 : walks.first->size();
  walk.lasts = pattern.with_last ? walks.last->size() : 1;
  if (pattern.numbered) {
    // As the rounds draw them: 0 (none) where the pattern may go without, 1 to
    // SEQUENTIAL_NUMBER_MAX (the chunks' narrower ranges lie within).
    walk.first_number = pattern.needs_number ? 1 : 0;
    walk.numbers = SEQUENTIAL_NUMBER_MAX + 1 - walk.first_number;
  }
  walk.domains = domains;
  const Wide size = static_cast<Wide>(walk.firsts) * walk.lasts * walk.numbers * walk.domains;
  too_large = size > MOST_WALKED;
  if (too_large) return walk;
  walk.size = static_cast<std::uint64_t>(size);
  walk.order = KeyedPermutation(walk.size, splitmix64_mix(stream_seed ^ (WALK_SALT + p)));
  return walk;
}

}  // namespace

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

DistinctLists DistinctLists::of(const Settings& settings) {
  DistinctLists names;
  if (settings.first_letters != nullptr) return names;
  names.first = distinct_names(*settings.first_names, *settings.first_cache);
  names.last = distinct_names(*settings.last_names, *settings.last_cache);
  if (names.first->empty() || names.last->empty()) return {};
  return names;
}

std::unique_ptr<PatternWalks> make_walks(const Settings& settings, const DistinctLists& names,
                                         const AddressEstimate& room) {
  if (names.first == nullptr) return nullptr;
  auto walks = std::make_unique<PatternWalks>();
  walks->first = names.first;
  walks->last = names.last;
  group_by_initial(*walks, *names.first);
  const std::uint64_t domains = std::max<std::size_t>(1, settings.domains->size());
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    bool too_large = false;
    walks->patterns[p] = pattern_walk(*walks, p, domains, settings.stream_seed, too_large);
    if (too_large && room.pattern_user_parts[p] != 0) return nullptr;
  }
  walks->pick_key = splitmix64_mix(settings.stream_seed ^ (WALK_SALT + std::size(PATTERNS)));
  return walks;
}

std::uint64_t WalkStretch::places() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t n : count) sum += n;
  return sum;
}

void WalkStretch::mix(std::uint64_t stream_seed) {
  mixed = true;
  mixing = KeyedPermutation(places(),
                            splitmix64_mix(stream_seed ^ (WALK_SALT + std::size(PATTERNS) + 1)));
}

WalkStretch first_pass_stretch(PatternWalks& walks, std::uint64_t count) {
  WalkStretch stretch;
  stretch.walks = &walks;
  constexpr std::uint64_t STEPS = 64;
  for (std::uint64_t step = 0; step < STEPS; ++step) {
    PatternShares free{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      free[p] = walks.patterns[p].share_ahead();
    }
    const PatternWeights patterns = leaning_weights_by_free(free);
    std::uint64_t ask = count * (step + 1) / STEPS - count * step / STEPS;
    std::array<std::uint64_t, std::size(PATTERNS)> shares{};
    for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
      const PatternWalk& walk = walks.patterns[p];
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

WalkStretch round_stretch(const PatternWalks& walks, std::uint64_t ask,
                          const PatternWeights& patterns) {
  WalkStretch stretch;
  stretch.walks = &walks;
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    const PatternWalk& walk = walks.patterns[p];
    const Wide share = static_cast<Wide>(ask) * patterns.weight[p] / patterns.total;
    stretch.from[p] = walk.walked;
    stretch.count[p] = static_cast<std::uint64_t>(
        std::min<Wide>(share, static_cast<Wide>(walk.size - walk.walked)));
  }
  return stretch;
}

void advance(PatternWalks& walks, const WalkStretch& stretch) {
  for (std::size_t p = 0; p < std::size(PATTERNS); ++p) {
    walks.patterns[p].walked += stretch.count[p];
  }
}

}  // namespace corvane
