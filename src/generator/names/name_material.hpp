#pragma once
// The names a generator draws from: the first and last names of the word list, a pool of
// Markov names for each, and the models that make fresh names (two word models, or two letter
// models), each name cleaned once into the forms user parts are built from.

#include <memory>
#include <string>
#include <vector>

#include "generator/base/drop_report.hpp"
#include "generator/base/random.hpp"
#include "generator/names/letter_name_model.hpp"
#include "generator/names/markov_name_model.hpp"
#include "generator/names/name_cleaning.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

inline constexpr std::size_t FIRST_NAME_MAX_BYTES = 12;
inline constexpr std::size_t LAST_NAME_MAX_BYTES = 15;

struct SplitNames {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

// First token of each entry of two or more tokens to `first` and its last token to `last`;
// a one-token entry goes to `first` unchanged. Empty results get the built-in three names.
SplitNames split_names(const std::vector<std::string>& names);

// The letter models of first and last names, each of its list's different names (each once)
// and at most FIRST_NAME_MAX_BYTES or LAST_NAME_MAX_BYTES long; a kind of fewer than
// FEW_NAMES different names learns from the other kind's names too.
inline constexpr std::size_t FEW_NAMES = 50;
struct LetterModels {
  std::shared_ptr<const LetterNameModel> first;
  std::shared_ptr<const LetterNameModel> last;
};
LetterModels train_letter_models(const NameList& first, const NameList& last);

struct NameMaterial {
  SharedNames first_names;
  SharedNames last_names;
  SharedNames first_cache;
  SharedNames last_cache;
  // Trained with NameModel::Words only.
  MarkovNameModel first_model;
  MarkovNameModel last_model;
  // With NameModel::Letters only (else null).
  std::shared_ptr<const LetterNameModel> first_letters;
  std::shared_ptr<const LetterNameModel> last_letters;
  std::unique_ptr<NameCleaner> cleaner;
  // The first and last names of the names list that cleaned to nothing, of all of them.
  DropReport dropped;

  // Splits the names, trains the models on them, fills both pools (drawing from `rng`), and
  // cleans every name that can go into a user part, transliterated to ASCII with
  // NameScript::Ascii. With `display_names`, the lists keep every name as a record shows it
  // too (see NameCleaner::display). The word models learn from the names as written; the
  // letter models from their address forms.
  static NameMaterial build(std::vector<std::string> names, Rng& rng, NameScript script,
                            bool display_names, NameModel model);
};

}  // namespace corvane
