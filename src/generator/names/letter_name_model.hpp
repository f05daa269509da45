#pragma once
// A letter-level Markov model of names: it learns how the names of a list are spelt and makes
// new names that read like them, without end, even from a short list.
//
// Names are read as their lower-case forms (the forms that go into user parts), one letter at
// a time between a start and an end marker. A letter is a code point together with the
// combining marks (and any code point that composes with it) after it: what a reader takes for
// one letter, so that a mark never lands on a letter it did not follow in the list and a name
// never starts with one.
//
// The model is of order 3 (the next letter is predicted from the three before it, fewer at the
// start of a name), trained on each different name once and interpolated with the shorter
// contexts by Witten-Bell smoothing:
//     P(x | c) = (count(c, x) + k * distinct(c) * P(x | c')) / (total(c) + k * distinct(c)),
// where c' is c without its oldest letter, distinct(c) the number of different letters seen
// after c and k = 2.5 (see the source); at the empty context the letter frequencies are
// interpolated with a uniform choice among the letters. A context seen rarely, or followed by
// many different letters, lends more of its weight to the shorter ones, which is what makes
// new names rather than copies of the list; a context seen often keeps the spelling it
// learnt. Sampling draws each letter once from its context's table of these chances, summed
// over the chain (an alias table in integers, built with plain arithmetic, so a seeded walk is
// the same on every machine), with one restriction: what is drawn from the letter frequencies
// (or the uniform choice) is drawn again among what followed the previous letter in the list
// when it is a letter of another script than the ones before, the first letter, or the end;
// so no name mixes scripts, starts with a letter no listed name starts with or ends after one
// no listed name ends with (`score` gives the model's own chances).
//
// What a walk makes is kept in the shape of the list's names, per script of their first
// letter: a name less likely per letter than the list's least likely names (but never more
// than a quarter of the walks) is walked again, and the lengths in letters keep the list's
// proportions (each length kept by a draw whose chances a sample of walks set at training).
//
// Immutable after training; may be read from several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/accent_key.hpp"
#include "generator/base/random.hpp"
#include "generator/names/letter_shape.hpp"

namespace corvane {

class LetterCounts;

// Which model makes the Markov names: the word-level chain over the list read as prose, or
// this one.
enum class NameModel { Words, Letters };

// The first letters a walk may start with, with their chances (for the first names of one
// part of a run made in parts).
class LetterStart {
 public:
  bool empty() const { return choices_.empty(); }

 private:
  friend class LetterNameModel;
  struct Choice {
    double cumulative;
    std::uint32_t unit;
    std::uint32_t next;
    std::int32_t log_q;  // the log of the letter's chance at the start of a name, quantised
  };
  std::vector<Choice> choices_;
};

class LetterNameModel {
 public:
  // Room `generate` may write past the name's end (a name is at most max_bytes()).
  static constexpr std::size_t WRITE_SLACK = 8;
  LetterNameModel() = default;  // an empty model: never yields a name

  // Trains on the lower-case forms of a list's names. Names made are as long as the list's
  // names are (at least 2 bytes), and at most `cap_bytes`.
  static LetterNameModel train(const std::vector<std::string_view>& forms, std::size_t cap_bytes);

  // Writes one name (at most max_bytes() bytes) to `out` and returns its length, or 0 when no
  // walk of a few gave a name of the right length. A name starts and ends with a letter or
  // digit. With `start`, its first letter is drawn from that table instead.
  std::size_t generate(Rng& rng, char* out, const LetterStart* start = nullptr) const;
  std::string generate(Rng& rng) const;

  // The start table of the names whose first code point is one of `keys` (sorted).
  std::shared_ptr<const LetterStart> start_within(const std::vector<char32_t>& keys,
                                                  DistinctRule rule = DistinctRule::Case) const;

  // Natural log of the chance of `name` (then the end marker), and the number of symbols
  // predicted (its letters and the end). A letter the list never had gets a share of the
  // uniform choice as one more symbol. `order0` scores by letter frequencies alone.
  struct Score {
    double log_prob = 0;
    std::size_t symbols = 0;
  };
  Score score(std::string_view name, bool order0 = false) const;

  // How many different names the model can make, by length in bytes: sequences of its letters
  // within the length range that start and end with a letter or digit (saturating; scripts are
  // not told apart). An upper bound on what a run will see: most of them are very unlikely.
  std::map<std::size_t, std::uint64_t> name_counts() const;
  // The different initials of the names it can make (first code points), by length in bytes.
  std::map<std::size_t, std::uint64_t> initial_counts() const;

  bool empty() const { return nodes_.empty(); }
  std::size_t min_bytes() const { return min_bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }
  // The letters learnt (without the end marker), each as its bytes.
  std::vector<std::string> letters() const;
  std::size_t context_count() const { return nodes_.size(); }

 private:
  static constexpr std::uint32_t END = 0;

  struct Node {
    std::uint64_t total = 0;    // occurrences of the context (followed by anything)
    std::uint64_t backoff = 0;  // the weight of the shorter context: distinct followers, scaled
    std::uint32_t distinct = 0;
    std::uint32_t parent = 0;  // the context without its oldest letter
    std::uint32_t begin = 0;   // its followers in followers_, sorted by unit
  };
  struct Follower {
    std::uint64_t cumulative;  // counts up to and including this follower, within the node
    std::uint32_t unit;
    std::uint32_t next;  // the context after it (for the end marker: none)
  };
  // What a walk draws from: per context, the interpolated chance of every letter that
  // followed its one-letter context (whose followers include those of every longer context
  // ending in that letter), summed over the chain, and the chance left for the letter
  // frequencies (the escape), as an alias table: one draw per letter instead of one per level.
  struct FlatNode {
    std::uint32_t order1 = 0;  // the one-letter context of the chain (or the start marker)
    bool resolved = false;     // whether the entries hold what the root would give (flatten)
    double log_escape = 0;     // natural log of the chance of escaping to the root
  };
  struct FlatEntry {
    std::uint32_t unit;  // ESCAPE for the escape
    std::uint32_t next;  // the longest context of the chain followed by the letter, after it
    double log_p;        // natural log of the letter's chance here, as `score` gives it
  };
  // A slot of a context's alias table: a draw below `threshold` (of 2^32) takes the first
  // letter, the rest the second: each as the context after it (the letter is that context's
  // newest) and the log of its chance in steps of 1/LOG_STEPS nat.
  struct alignas(16) Slot {
    std::uint32_t threshold;
    std::uint32_t next[2];  // ESCAPE for the escape; 0 (the empty context) for the end
    std::int16_t log_q[2];
  };
  // What a walk needs of a context, in one place: its slots, and the newest letter of the
  // context (what a walk that comes to it has just drawn).
  struct alignas(16) NodeDraw {
    std::uint32_t begin = 0;  // in slots_ and flat_: order1's followers, the escape, others
    std::uint32_t size = 0;
    std::uint32_t letter_offset = 0;  // its bytes in unit_bytes_
    std::uint16_t letter_bytes = 0;
    std::uint8_t letter_word = 0;    // whether it is a letter or digit
    std::uint8_t letter_script = 0;  // its script (ICU's codes are below 256)
  };
  static constexpr int LOG_STEPS = 256;
  static std::int32_t quantized(double log_p);
  static constexpr std::uint32_t ESCAPE = 0xFFFFFFFF;

  std::uint32_t follower_end(std::uint32_t node) const {
    return node + 1 < nodes_.size() ? nodes_[node + 1].begin
                                    : static_cast<std::uint32_t>(followers_.size());
  }

  // Training (letter_name_model.cpp): the nodes and their followers from the counts, then
  // what each letter is.
  void build_nodes(const LetterCounts& counts);
  void learn_letters(const std::vector<std::string>& texts);

  // The walk's tables (letter_name_model_tables.cpp), built from the nodes: `flatten` makes
  // each context's entries and slots, in these steps.
  struct TableScratch;
  void flatten(const std::vector<std::uint64_t>& contexts);
  void learn_root_chances(TableScratch& s);
  void describe_letter(std::uint32_t node, std::uint64_t context);
  double chain_weights(std::uint32_t node, TableScratch& s) const;
  void add_entries(std::uint32_t node, double escape, TableScratch& s);
  void add_escape(std::uint32_t node, std::uint64_t order1_key, double escape, TableScratch& s);
  void add_slots(std::uint32_t begin, TableScratch& s);

  // Learns the shape of the list's names (below) from their letters: each name's letters
  // (as numbered in training) one after another in `form_units`, ending where `form_ends` say.
  void learn_shape(const std::vector<std::uint32_t>& form_units,
                   const std::vector<std::uint32_t>& form_ends);
  // Numbers the scripts of the names' first letters in order of first appearance (into
  // `group_scripts`, with how many names each has) and gives each name its group.
  std::vector<std::uint16_t> group_by_script(const std::vector<std::uint32_t>& form_units,
                                             const std::vector<std::uint32_t>& form_ends,
                                             std::vector<std::int32_t>& group_scripts,
                                             std::vector<std::size_t>& group_names);
  // The listed names of each group, scored as a walk adds up the chances its tables give.
  std::vector<ListedNames> score_listed(const std::vector<std::uint32_t>& form_units,
                                        const std::vector<std::uint32_t>& form_ends,
                                        const std::vector<std::uint16_t>& form_group,
                                        const std::vector<std::size_t>& group_names) const;
  // A sample of walks that start with the letters of `group` (of `script`), from a stream of
  // its own.
  MadeSample sample_walks(std::size_t group, std::int32_t script, std::size_t names,
                          std::string& buffer) const;
  // The entry of `unit` in the table of context `state`, or nullptr.
  const FlatEntry* table_entry(std::uint32_t state, std::uint32_t unit) const;

  // The walk (letter_name_model_walk.cpp): what `generate` runs for every name, the code a
  // run with the letter model spends its time in.
  // The follower of `node` for `unit`, or nullptr.
  const Follower* find(std::uint32_t node, std::uint32_t unit) const;
  // The follower of `level` that running count `v` falls on.
  const Follower* draw_at(std::uint32_t level, std::uint64_t v) const;
  // One draw from context `state`: the context after the letter (0 after the end) and the
  // log of the letter's chance, quantised. `script` is the ICU script of the letters so far
  // (Common for none).
  std::uint32_t step(Rng& rng, std::uint32_t state, std::int32_t script, std::int32_t& log_q) const;
  // What `step` does when the draw escaped to the root (rarely).
  [[gnu::noinline]] std::uint32_t escape(Rng& rng, std::uint32_t state, std::int32_t script,
                                         std::int32_t& log_q) const;
  // The start table of the listed names' first letters that `keep` keeps.
  std::shared_ptr<const LetterStart> start_where(
      const std::function<bool(std::uint32_t)>& keep) const;
  // One walk: the name's letters (`first` the first one) and the sum of their log-chances
  // and the end's.
  struct Walk {
    std::uint32_t first = END;
    std::uint32_t letters = 0;
    std::int64_t log_q = 0;  // in steps of 1/LOG_STEPS nat
  };
  // Writes a walk's name to `out` and returns its length, or 0 when it does not start and end
  // with a letter or digit or is too short or too long.
  std::size_t walk(Rng& rng, char* out, const LetterStart* start, Walk& made) const;
  // Whether the shape keeps a walk's name: its log-chance per symbol reaches that of the
  // list's names of its script (all but the least likely 5 %), and, with `lengths`, a draw
  // by its length keeps the lengths of the names made as the list's are.
  bool shaped(Rng& rng, const Walk& made, bool lengths) const;
  static bool same_script(std::int32_t a, std::int32_t b) {
    return a == b || a == COMMON_SCRIPT || b == COMMON_SCRIPT;
  }
  static constexpr std::int32_t COMMON_SCRIPT = 0;  // ICU's USCRIPT_COMMON
  std::string_view unit_text(std::uint32_t unit) const {
    return std::string_view(unit_bytes_)
        .substr(unit_offset_[unit], unit_offset_[unit + 1] - unit_offset_[unit]);
  }

  std::vector<Node> nodes_;  // node 0 is the empty context
  std::vector<Follower> followers_;
  std::vector<FlatNode> flat_nodes_;        // per node; node 0's is unused
  std::vector<NodeDraw> draws_;             // per node
  std::vector<std::uint32_t> node_letter_;  // per node: its newest letter (END for none)
  std::vector<FlatEntry> flat_;
  std::vector<Slot> slots_;
  std::vector<double> root_log_p_;  // per unit: natural log of its chance at the empty context
  std::uint32_t start_ = 0;         // the context of the start marker alone
  std::string unit_bytes_;
  std::vector<std::uint32_t> unit_offset_;  // per unit and one past the last; unit 0 is END
  std::vector<std::uint8_t> unit_word_;     // whether the unit is a letter or digit
  std::vector<std::int32_t> unit_script_;   // its script; Common for marks and punctuation
  // The shape of the list's names, per script of their first letter.
  std::vector<LetterShape> shapes_;        // empty: every name is kept
  std::vector<std::uint16_t> unit_group_;  // per unit: its script's shape (for first letters)
  std::size_t min_bytes_ = 2;
  std::size_t max_bytes_ = 0;
};

}  // namespace corvane
