#pragma once
// The shape the letter model keeps its names in, for the names of one script: how likely per
// symbol a name must be, and the chance a name of each length is kept, so that what the
// walks make is as likely and as long as the list's names of that script.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane {

struct LetterShape {
  double threshold = 0;        // log-chance per symbol a made name must reach
  std::vector<double> accept;  // by length in letters: the chance a made name is kept
};

// What the shape learns of the list's names of one script.
struct ListedNames {
  std::vector<double> per_symbol;      // each name's log-chance per symbol
  std::vector<std::uint64_t> lengths;  // names by length in letters (those a walk could make)
};

// A sample of walks before the shape keeps or refuses them: each one's log-chance per symbol
// and its letters.
using MadeSample = std::vector<std::pair<double, std::uint32_t>>;

// Sets the bar and the chances by length (lengths up to `max_bytes`) of `shape` from the
// list's names (not empty; their scores get sorted) and a sample of walks (not empty).
void fit_shape(LetterShape& shape, ListedNames& listed, const MadeSample& sample,
               std::size_t max_bytes);

}  // namespace corvane
