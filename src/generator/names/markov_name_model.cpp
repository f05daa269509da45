#include "generator/names/markov_name_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

constexpr int ATTEMPTS = 3;
constexpr int WALKS_PER_ATTEMPT = 3;

// Abbreviations that end a word in "." without ending the sentence when the word does not
// start with a capital. Compared case-sensitively.
constexpr std::array<std::string_view, 6> LOWER_CASE_ABBREVIATIONS = {"etc", "v",  "vs",
                                                                      "viz", "al", "pct"};

// Abbreviations that do not end a sentence after a capitalised word, compared with the
// lower-cased word.
constexpr std::array<std::string_view, 75> CAPITALISED_ABBREVIATIONS = {
    "ala",  "ariz", "ark",    "calif", "colo", "conn", "del",  "fla",  "ga",   "ill",  "ind",
    "kan",  "ky",   "la",     "md",    "mass", "mich", "minn", "miss", "mo",   "mont", "neb",
    "nev",  "okla", "ore",    "pa",    "tenn", "vt",   "va",   "wash", "wis",  "wyo",  "u.s",
    "mr",   "ms",   "mrs",    "msr",   "dr",   "gov",  "pres", "sen",  "sens", "rep",  "reps",
    "prof", "gen",  "messrs", "col",   "sr",   "jf",   "sgt",  "mgr",  "fr",   "rev",  "jr",
    "snr",  "atty", "supt",   "ave",   "blvd", "st",   "rd",   "hwy",  "jan",  "feb",  "mar",
    "apr",  "jun",  "jul",    "aug",   "sep",  "sept", "oct",  "nov",  "dec"};

template <std::size_t N>
constexpr std::size_t longest(const std::array<std::string_view, N>& words) {
  std::size_t n = 0;
  for (const auto w : words) n = std::max(n, w.size());
  return n;
}

// Every abbreviation is ASCII, so its length in bytes is its length in characters. A full
// lower-case mapping never maps a character to fewer than one character, so a word with more
// characters than the longest abbreviation cannot match one after lower-casing either. The
// look-back before a full stop therefore never needs more than this many characters, which
// keeps the sentence scan linear however long the runs of letters are.
constexpr std::size_t LONGEST_ABBREVIATION =
    std::max(longest(LOWER_CASE_ABBREVIATIONS), longest(CAPITALISED_ABBREVIATIONS));

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool is_mark(char c) { return c == '.' || c == '!' || c == '?'; }
bool is_closing(char c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }
// Only these three separate sentences; a carriage return or a no-break space does not.
bool is_sentence_gap(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The word test for a mark that is followed by a gap and then a capital (or by nothing).
bool word_ends_sentence(std::string_view corpus, std::size_t mark) {
  if (corpus[mark] != '.') return true;
  std::size_t begin = mark;
  std::size_t chars = 0;
  while (begin > 0 && chars <= LONGEST_ABBREVIATION) {
    std::size_t prev = begin;
    const char32_t c = text::decode_prev(corpus, prev);
    if (c != U'.' && !text::is_alphanumeric(c)) break;
    begin = prev;
    ++chars;
  }
  if (chars == 0) return true;                    // the word is "." alone
  if (chars > LONGEST_ABBREVIATION) return true;  // no exception can apply
  const std::string_view stem = corpus.substr(begin, mark - begin);
  std::size_t after_first = begin;
  if (!text::is_upper(text::decode_next(corpus, after_first))) {
    return !contains(LOWER_CASE_ABBREVIATIONS, stem);
  }
  // An initial such as "J." is two bytes with its full stop; a non-ASCII capital is longer.
  if (stem.size() == 1) return false;
  return !contains(CAPITALISED_ABBREVIATIONS, text::to_lower(stem));
}

bool is_white_space_at(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  return text::is_white_space(text::decode_next(s, pos));
}

// Calls `f` with each word of `sentence`, in order: the runs between runs of white space.
template <typename F>
void for_each_word(std::string_view sentence, F&& f) {
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < sentence.size()) {
    const std::size_t here = pos;
    if (is_white_space_at(sentence, pos)) {
      if (word_start != std::string_view::npos) {
        f(sentence.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) f(sentence.substr(word_start));
}

// What the walk needs of the chain: the followers of BEGIN with their counts and, for each
// of them, how often it occurs as a state and how often END follows it. No other transition
// is ever looked at, so none is stored, and only start words get a table entry: a name list
// read as prose is one sentence, so its table has one entry however long the list.
//
// Tokens are texts: the sentence is BEGIN, its words, END, and a word that reads like a
// marker is that marker.
class ChainCounts {
 public:
  struct Start {
    std::string_view word;  // a view into the corpus, or a marker text
    std::uint64_t count = 0;
    std::uint64_t follow_total = 0;
    std::uint64_t follow_end = 0;
  };

  explicit ChainCounts(const std::vector<std::string_view>& sentences) {
    constexpr std::string_view BEGIN = MarkovNameModel::BEGIN;
    constexpr std::string_view END = MarkovNameModel::END;
    // Pass 1: the followers of BEGIN, at each sentence start and after any word that reads
    // like BEGIN. The first word's index is kept so that pass 2 need not look it up again.
    std::vector<std::uint32_t> first_start;
    reserve_on_huge_pages(first_start, sentences.size());
    reserve_on_huge_pages(starts_, sentences.size());
    reserve_slots(sentences.size());
    for (const auto sentence : sentences) {
      bool first = true;
      bool after_begin = true;
      for_each_word(sentence, [&](std::string_view word) {
        if (after_begin) {
          const std::size_t i = insert(word);
          ++starts_[i].count;
          if (first) first_start.push_back(static_cast<std::uint32_t>(i));
        }
        first = false;
        after_begin = word == BEGIN;
      });
      if (after_begin) ++starts_[insert(END)].count;
    }
    if (starts_.empty()) return;

    // Pass 2: for every start word, its occurrences as a state and how many END follows.
    const std::size_t begin_start = find(BEGIN);
    std::size_t sentence_index = 0;
    for (const auto sentence : sentences) {
      std::size_t state = begin_start;
      bool first = true;
      for_each_word(sentence, [&](std::string_view word) {
        if (state != NONE) {
          ++starts_[state].follow_total;
          if (word == END) ++starts_[state].follow_end;
        }
        state = first ? first_start[sentence_index] : find(word);
        first = false;
      });
      if (state != NONE) {
        ++starts_[state].follow_total;
        ++starts_[state].follow_end;
      }
      ++sentence_index;
    }
  }

  // In order of first appearance.
  const std::vector<Start>& starts() const { return starts_; }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  // Open addressing with linear probing, at most half full, eight bytes a slot (the upper
  // half of the hash as a tag, and the start's index). When every entry of a list is a
  // sentence there are as many start words as entries; a node-based map then cost a cache
  // miss per node and made training grow much faster than the list. Start words are fewer
  // than words, so 2^32 - 1 of them would need far more memory than any list can have.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t index = EMPTY;
  };
  static constexpr std::uint32_t EMPTY = static_cast<std::uint32_t>(-1);

  static std::uint64_t hash_of(std::string_view word) {
    return std::hash<std::string_view>{}(word);
  }

  void reserve_slots(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> fresh;
    reserve_on_huge_pages(fresh, capacity);
    fresh.resize(capacity);
    std::vector<Slot> old = std::exchange(slots_, std::move(fresh));
    for (const Slot& slot : old) {
      if (slot.index == EMPTY) continue;
      const std::string_view word = starts_[slot.index].word;
      *probe(hash_of(word), word) = slot;
    }
  }

  // The slot holding `word`, or the empty slot where it belongs.
  Slot* probe(std::uint64_t hash, std::string_view word) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == EMPTY) return &slot;
      if (slot.tag == static_cast<std::uint32_t>(hash >> 32) && starts_[slot.index].word == word) {
        return &slot;
      }
    }
  }

  std::size_t insert(std::string_view word) {
    if (2 * (starts_.size() + 1) > slots_.size()) reserve_slots(starts_.size() + 1);
    const std::uint64_t hash = hash_of(word);
    Slot* slot = probe(hash, word);
    if (slot->index == EMPTY) {
      *slot = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(starts_.size())};
      starts_.push_back({word});
    }
    return slot->index;
  }

  std::size_t find(std::string_view word) {
    const std::uint32_t index = probe(hash_of(word), word)->index;
    return index == EMPTY ? NONE : index;
  }

  std::vector<Slot> slots_;
  std::vector<Start> starts_;
};

}  // namespace

std::vector<std::string_view> split_sentences(std::string_view corpus) {
  std::vector<std::string_view> sentences;
  const std::size_t n = corpus.size();
  std::size_t start = 0;
  const auto close_sentence = [&](std::size_t end) {
    const std::string_view sentence = text::trim(corpus.substr(start, end - start));
    if (!sentence.empty()) sentences.push_back(sentence);
  };
  // Marks, closing characters and gaps are ASCII, and no byte of a multi-byte UTF-8 sequence
  // (nor of an ill-formed one) is ASCII, so scanning bytes finds the same characters as
  // scanning characters would.
  std::size_t pos = 0;
  while (pos < n) {
    if (!is_mark(corpus[pos])) {
      ++pos;
      continue;
    }
    const std::size_t mark = pos++;
    std::size_t next = pos;
    while (next < n && is_closing(corpus[next])) ++next;
    if (next == n) break;
    if (!is_sentence_gap(corpus[next])) continue;
    while (next < n && is_sentence_gap(corpus[next])) ++next;
    if (next < n && !text::is_upper(text::decode_next(corpus, next))) continue;
    if (!word_ends_sentence(corpus, mark)) continue;
    close_sentence(pos);
    start = pos;
  }
  close_sentence(n);
  return sentences;
}

MarkovNameModel MarkovNameModel::train(const std::vector<std::string>& names) {
  std::string corpus;
  std::size_t total = 0;
  for (const auto& name : names) total += name.size() + 1;
  reserve_on_huge_pages(corpus, total);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) corpus.push_back('\n');
    corpus.append(names[i]);
  }

  const std::vector<std::string_view> sentences = split_sentences(corpus);
  const ChainCounts counts(sentences);

  MarkovNameModel model;
  model.sentence_count_ = sentences.size();
  reserve_on_huge_pages(model.starts_, counts.starts().size());
  std::size_t text_bytes = 0;
  for (const auto& start : counts.starts()) text_bytes += start.word.size();
  reserve_on_huge_pages(model.texts_, text_bytes);
  std::uint64_t running = 0;
  for (const auto& start : counts.starts()) {
    running += start.count;
    // A walk that picks BEGIN as a word outputs that marker and goes on from the start, so it
    // never yields a name: like END, the pick settles the walk with nothing.
    const bool marker = start.word == END || start.word == BEGIN;
    model.starts_.push_back({running, start.follow_total, start.follow_end, model.texts_.size(),
                             start.word.size(), marker});
    model.texts_.append(start.word);
    const bool can_end_alone = start.follow_total == 0 || start.follow_end > 0;
    if (!marker && can_end_alone && start.word.size() >= 2) {
      model.shortest_single_ = std::min(model.shortest_single_, start.word.size());
    }
  }
  return model;
}

std::optional<std::size_t> MarkovNameModel::single_word_walk(Rng& rng) const {
  const std::uint64_t r = rng.below(starts_.back().running);
  const auto pick = std::ranges::upper_bound(starts_, r, {}, &StartChoice::running);
  if (pick->is_marker) return std::nullopt;
  // END is taken to be the first of the word's followers, so it is picked when r falls below
  // its count. A state without followers would end the walk after this one word; every word
  // of the corpus is followed by the next word or END, so that is a corner of the rule only.
  if (pick->follow_total != 0 && rng.below(pick->follow_total) >= pick->follow_end) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(pick - starts_.begin());
}

std::optional<std::size_t> MarkovNameModel::generate_choice(std::size_t max_bytes, Rng& rng) const {
  // Skipping the walks when no outcome can be accepted changes no result: nothing is returned
  // either way. A plain list of names, one long sentence, is such a model.
  if (starts_.empty() || shortest_single_ > max_bytes) return std::nullopt;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::optional<std::size_t> candidate;
    for (int walk = 0; walk < WALKS_PER_ATTEMPT && !candidate; ++walk) {
      candidate = single_word_walk(rng);
    }
    // A single-word walk of the wrong length still ends its attempt.
    if (candidate && starts_[*candidate].text_size >= 2 &&
        starts_[*candidate].text_size <= max_bytes) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<double> MarkovNameModel::choice_chances(std::size_t max_bytes) const {
  std::vector<double> chances(starts_.size(), 0.0);
  if (starts_.empty() || shortest_single_ > max_bytes) return chances;
  // One walk: choice c alone with chance start(c) * end-follows(c); nothing with q.
  const double total = static_cast<double>(starts_.back().running);
  std::uint64_t previous = 0;
  double yields = 0.0;
  for (std::size_t c = 0; c < starts_.size(); ++c) {
    const StartChoice& start = starts_[c];
    const double picked = static_cast<double>(start.running - previous) / total;
    previous = start.running;
    if (start.is_marker) continue;
    const double alone = start.follow_total == 0 ? 1.0
                                                 : static_cast<double>(start.follow_end) /
                                                       static_cast<double>(start.follow_total);
    chances[c] = picked * alone;
    yields += chances[c];
  }
  const double q = std::max(0.0, 1.0 - yields);
  // An attempt ends at its first word, within WALKS_PER_ATTEMPT walks; it fails when that
  // word's length is wrong or no walk yields one; generate makes ATTEMPTS attempts.
  double first_word = 0.0;  // sum of q^k for k below WALKS_PER_ATTEMPT
  for (int k = 0; k < WALKS_PER_ATTEMPT; ++k) first_word += std::pow(q, k);
  double good = 0.0;
  for (std::size_t c = 0; c < starts_.size(); ++c) {
    const bool fits = starts_[c].text_size >= 2 && starts_[c].text_size <= max_bytes;
    chances[c] = fits ? chances[c] * first_word : 0.0;
    good += chances[c];
  }
  const double fails = std::max(0.0, 1.0 - good);
  double attempts = 0.0;
  for (int k = 0; k < ATTEMPTS; ++k) attempts += std::pow(fails, k);
  for (double& chance : chances) chance *= attempts;
  return chances;
}

std::optional<std::string_view> MarkovNameModel::generate(std::size_t max_bytes, Rng& rng) const {
  const auto choice = generate_choice(max_bytes, rng);
  if (!choice) return std::nullopt;
  return choice_text(*choice);
}

}  // namespace corvane
