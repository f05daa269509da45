#include "generator/names/fresh_names.hpp"

#include <algorithm>
#include <cmath>

#include "generator/base/unicode_text.hpp"
#include "generator/names/name_cache.hpp"

namespace corvane {

EntryPositions entry_positions(const NameList& words) {
  EntryPositions positions;
  if (words.size() <= ENTRY_POSITIONS_UP_TO) {
    for (std::size_t i = words.size(); i-- > 0;) positions[words.lower(i)] = i;
  }
  return positions;
}

void FreshNames::build_forms(const MarkovNameModel& model, std::size_t max_bytes,
                             const NameList& words, const FreshSettings& settings) {
  built_ = true;
  const std::vector<double> chances = model.choice_chances(max_bytes);
  std::unordered_map<std::string_view, std::uint64_t> positions;
  if (words.size() <= ENTRY_POSITIONS_UP_TO) {
    for (std::size_t i = words.size(); i-- > 0;) positions[words.text(i)] = i;
  }
  std::vector<double> accepted;
  double accepted_total = 0.0;
  for (std::size_t c = 0; c < chances.size(); ++c) {
    if (chances[c] <= 0.0) continue;
    const auto accepted_text = accept_markov_name(model.choice_text(c), max_bytes);
    if (!accepted_text) continue;
    // The model learnt from the names as written; what goes into an address is cleaned.
    Form form;
    form.text = settings.cleaner->clean(*accepted_text);
    if (form.text.empty()) continue;
    form.lower = address_form(form.text);
    form.initial = address_initial(form.lower);
    if (form.lower.empty()) continue;
    if (!settings.part_keys.empty()) {
      // Within a part, a fresh first name must begin in one of the part's cells; one that does
      // not counts as refused.
      const auto key = name_key(form.lower, form.initial);
      if (!key || !std::binary_search(settings.part_keys.begin(), settings.part_keys.end(),
                                      cell_code_point(*key, settings.distinct))) {
        continue;
      }
    }
    const auto position = positions.find(form.text);
    if (position != positions.end()) form.position = position->second;
    if (settings.keep_displays) form.display = settings.cleaner->display(*accepted_text);
    forms_.push_back(std::move(form));
    accepted.push_back(chances[c]);
    accepted_total += chances[c];
  }
  // A name is tried up to MARKOV_ATTEMPTS times; each try fails with the chance that the
  // model yields nothing or a word the test refuses.
  const double fails = std::max(0.0, 1.0 - accepted_total);
  double tries = 0.0;
  for (std::size_t k = 0; k < MARKOV_ATTEMPTS; ++k)
    tries += std::pow(fails, static_cast<double>(k));
  double running = 0.0;
  for (const double chance : accepted) {
    running += chance * tries;
    cumulative_.push_back(running);
  }
}

std::optional<NamePick> FreshNames::pick_word(Rng& rng, const MarkovNameModel& model,
                                              std::size_t max_bytes, const NameList& words,
                                              std::size_t cache_size,
                                              const FreshSettings& settings) {
  if (!built_) build_forms(model, max_bytes, words, settings);
  if (cumulative_.empty()) return std::nullopt;
  // 53 random bits give a uniform double in [0, 1).
  const double u = static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
  const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
  if (it == cumulative_.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(it - cumulative_.begin());
  const Form& form = forms_[k];
  return NamePick{form.text, form.lower, form.initial, form.position,
                  static_cast<std::uint32_t>(words.size() + cache_size + k)};
}

NamePick FreshNames::pick_letters(Rng& rng, const LetterNameModel& model, const LetterStart* start,
                                  const NameList& words, std::size_t cache_size, bool keep_displays,
                                  std::string& made) {
  ready_letters(words, cache_size);
  made.resize(model.max_bytes() + LetterNameModel::WRITE_SLACK);
  made.resize(model.generate(rng, made.data(), start));
  if (made.empty()) return pick_entry(words, rng.below(words.size()), 0);
  // A made name that is a list entry is that entry.
  if (const auto it = positions_.find(made); it != positions_.end()) {
    return pick_entry(words, it->second, 0);
  }
  std::size_t initial_end = 0;
  text::decode_next(made, initial_end);
  const std::string_view name = made;
  NamePick pick{name, name, name.substr(0, initial_end), NO_POSITION};
  if (keep_displays) {
    // A record shows a made name capitalised; each distinct one is kept once for that.
    const auto [it, added] =
        made_ids_.try_emplace(made, static_cast<std::uint32_t>(made_displays_.size()));
    if (added) made_displays_.push_back(text::upper_first_char(made));
    pick.id = static_cast<std::uint32_t>(words.size() + cache_size_ + forms_.size() + it->second);
  }
  return pick;
}

std::string_view FreshNames::display(std::size_t k) const {
  if (k < forms_.size()) return forms_[k].display;
  k -= forms_.size();
  return k < made_displays_.size() ? std::string_view(made_displays_[k]) : std::string_view();
}

}  // namespace corvane
