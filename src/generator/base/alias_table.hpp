#pragma once
// Vose's alias table, built in integers so that every machine builds the same table from the
// same weights (a seeded draw from it is then the same everywhere).

#include <cstdint>
#include <vector>

namespace corvane {

// The table over `weight` (not all zero): each slot's threshold out of 2^32, of n * 2^32 in
// all; a draw below a slot's threshold takes the slot's own entry, the rest its `alias`.
void build_alias(const std::vector<double>& weight, std::vector<std::uint32_t>& threshold,
                 std::vector<std::uint32_t>& alias);

}  // namespace corvane
