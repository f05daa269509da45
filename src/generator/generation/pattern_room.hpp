#pragma once
// The patterns' room: how much of each pattern's space of addresses the draws so far have
// taken, and the weights that lean later draws towards the patterns with room left. A
// pattern's user parts at every domain (as the estimate counts them) are taken as a space its
// draws fall on evenly: after `drawn` draws a share e^(-drawn/space) of it is still free
// (free_share), the one occupancy model the first pass, the top-up's rounds and the
// partition's shares all use.

#include <array>
#include <cstdint>
#include <iterator>

#include "generator/addresses/patterns.hpp"
#include "generator/generation/address_estimate.hpp"

namespace corvane {

using PatternShares = std::array<double, std::size(PATTERNS)>;

// Pattern p's space: its user parts times the domains.
double pattern_space(const AddressEstimate& room, std::size_t p);
// The share of a space of `space` addresses that `drawn` even draws leave free; 0 where there
// is no space.
double free_share(double drawn, double space);
// How many distinct addresses `drawn` even draws make of a space of `space`; 0 where there is
// no space.
double distinct_drawn(double drawn, double space);

// The patterns' weights for the next round of the top-up: the table's times the share of each
// pattern's space still free after `drawn` draws of it. By the time a run falls short, the
// patterns of two names are mostly taken while an initial, a last name and a number have
// room for far more; drawn by the table's weights, most of a round would be repeats. Where
// every pattern is as free as the table has it, the table itself.
PatternWeights leaning_weights(const AddressEstimate& room, const PatternShares& drawn);
// The same from the share of each pattern's room still free.
PatternWeights leaning_weights_by_free(const PatternShares& free);
// Weights in the shares of `weight` (at least one where a weight is above 0), in units of
// 2^-20 of the whole.
PatternWeights scaled_weights(const PatternShares& weight);

// The weights a first pass of `count` draws by: the table's, unless by the model above the
// table's would keep less than FIRST_PASS_LEANS_BELOW of the draws (where the patterns of two
// names fill). Then each pattern is drawn as often as rounds leaning by leaning_weights would
// have drawn it over `count` draws: how often each pattern is drawn decides how many of its
// draws are repeats, not the order of the draws. A first pass with listed names does not draw
// there at all: it walks the patterns' addresses, as the rounds do (see first_pass.hpp).
inline constexpr double FIRST_PASS_LEANS_BELOW = 0.85;
PatternWeights first_pass_weights(const AddressEstimate& room, std::uint64_t count);
// The share of `count` draws by the table's weights that the model above keeps.
double first_pass_keeps(const AddressEstimate& room, std::uint64_t count);

}  // namespace corvane
