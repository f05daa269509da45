#include "generator/names/name_material.hpp"

#include <unordered_set>
#include <utility>

#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/names/built_in_lists.hpp"
#include "generator/names/name_cache.hpp"

namespace corvane {

namespace {

// split_names without the built-in names for an empty result.
SplitNames split_tokens(const std::vector<std::string>& names) {
  SplitNames split;
  reserve_on_huge_pages(split.first, names.size());
  reserve_on_huge_pages(split.last, names.size());
  for (const auto& entry : names) {
    const auto tokens = text::split_white_space(entry);
    if (tokens.size() >= 2) {
      split.first.emplace_back(tokens.front());
      split.last.emplace_back(tokens.back());
    } else if (tokens.size() == 1) {
      split.first.push_back(entry);
    }
  }
  return split;
}

// Each different name once: the model learns how names are spelt, not how often each is
// given (the word list's share already gives the common ones their weight), and a list where
// a few names make up most entries would otherwise mostly be copied.
std::shared_ptr<const LetterNameModel> train_letters(const NameList& names, const NameList& other,
                                                     std::size_t cap) {
  std::vector<std::string_view> forms;
  reserve_on_huge_pages(forms, names.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (seen.insert(names.lower(i)).second) forms.push_back(names.lower(i));
  }
  // A few names say little of how such names are spelt: a model of them would mostly copy
  // them (three last names give a handful of names, over and over). It learns from the other
  // kind's names too.
  if (forms.size() < FEW_NAMES) {
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (seen.insert(other.lower(i)).second) forms.push_back(other.lower(i));
    }
  }
  return std::make_shared<const LetterNameModel>(LetterNameModel::train(forms, cap));
}

}  // namespace

LetterModels train_letter_models(const NameList& first, const NameList& last) {
  return {train_letters(first, last, FIRST_NAME_MAX_BYTES),
          train_letters(last, first, LAST_NAME_MAX_BYTES)};
}

namespace {

// The pool of Markov names, made by a letter model: as many attempts as the word model's.
std::vector<std::string> letter_cache(const LetterNameModel& model, Rng& rng) {
  std::vector<std::string> names;
  for (std::size_t attempt = 0; attempt < NameCache::ATTEMPTS; ++attempt) {
    std::string name = model.generate(rng);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

SplitNames split_names(const std::vector<std::string>& names) {
  SplitNames split = split_tokens(names);
  if (split.first.empty()) split.first = default_first_names();
  if (split.last.empty()) split.last = default_last_names();
  return split;
}

NameMaterial NameMaterial::build(std::vector<std::string> names, Rng& rng, NameScript script,
                                 bool display_names, NameModel model) {
  NameMaterial material;
  SplitNames split = split_tokens(names);
  names.clear();
  names.shrink_to_fit();
  // The models learn from the names as written: their sentence splitting needs the
  // punctuation that cleaning removes.
  if (model == NameModel::Words) {
    material.first_model =
        MarkovNameModel::train(split.first.empty() ? default_first_names() : split.first);
    material.last_model =
        MarkovNameModel::train(split.last.empty() ? default_last_names() : split.last);
  }

  material.cleaner = std::make_unique<NameCleaner>(script);
  NameCleaner& cleaner = *material.cleaner;
  // Names are cleaned once here, so that building an address stays a few byte copies. Most
  // are clean already and are moved, not copied.
  // With display names, each kept name's display form goes to `displays`.
  auto clean_all = [&](std::vector<std::string> raw, DropReport* report,
                       std::vector<std::string>& displays) {
    std::vector<std::string> out;
    reserve_on_huge_pages(out, raw.size());
    for (auto& name : raw) {
      if (NameCleaner::is_clean_ascii(name)) {
        if (display_names) displays.push_back(name);
        out.push_back(std::move(name));
        continue;
      }
      std::string clean = cleaner.clean(name);
      if (!clean.empty()) {
        if (display_names) displays.push_back(cleaner.display(name));
        out.push_back(std::move(clean));
      } else if (report != nullptr) {
        report->drop(cleaner.drop_reason(), name);
      }
    }
    if (report != nullptr) report->total += raw.size();
    return out;
  };
  std::vector<std::string> first_displays;
  std::vector<std::string> last_displays;
  std::vector<std::string> first =
      clean_all(std::move(split.first), &material.dropped, first_displays);
  std::vector<std::string> last =
      clean_all(std::move(split.last), &material.dropped, last_displays);
  if (first.empty()) first = first_displays = default_first_names();
  if (last.empty()) last = last_displays = default_last_names();
  auto list_of = [display_names](const std::vector<std::string>& kept,
                                 const std::vector<std::string>& displays) {
    return display_names ? std::make_shared<const NameList>(kept, displays)
                         : std::make_shared<const NameList>(kept);
  };
  material.first_names = list_of(first, first_displays);
  material.last_names = list_of(last, last_displays);
  if (model == NameModel::Letters) {
    // Letters learn from the forms that go into addresses, so what they make is clean already;
    // a record shows such a name capitalised, as list names usually are.
    auto [first_letters, last_letters] =
        train_letter_models(*material.first_names, *material.last_names);
    material.first_letters = std::move(first_letters);
    material.last_letters = std::move(last_letters);
    auto capitalised = [](const std::vector<std::string>& made) {
      std::vector<std::string> out;
      out.reserve(made.size());
      for (const std::string& name : made) out.push_back(text::upper_first_char(name));
      return out;
    };
    const std::vector<std::string> first_made = letter_cache(*material.first_letters, rng);
    const std::vector<std::string> last_made = letter_cache(*material.last_letters, rng);
    material.first_cache = list_of(first_made, capitalised(first_made));
    material.last_cache = list_of(last_made, capitalised(last_made));
  } else {
    const NameCache first_cache = NameCache::build(material.first_model, rng);
    const NameCache last_cache = NameCache::build(material.last_model, rng);
    std::vector<std::string> first_cache_displays;
    std::vector<std::string> last_cache_displays;
    std::vector<std::string> first_cached =
        clean_all(first_cache.names(), nullptr, first_cache_displays);
    std::vector<std::string> last_cached =
        clean_all(last_cache.names(), nullptr, last_cache_displays);
    material.first_cache = list_of(first_cached, first_cache_displays);
    material.last_cache = list_of(last_cached, last_cache_displays);
  }
  return material;
}

}  // namespace corvane
