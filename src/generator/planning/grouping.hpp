#pragma once
// Grouping weighted items in order, and sharing a count out by weights: how the plan of parts
// makes parts of the keys and domain cells, and gives each part its count.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

// Contiguous groups of `weights` (in order), exactly `groups` of them when there are at least
// that many positive weights, each with at least one positive weight, the largest group sum as
// small as a greedy packing finds. Items of weight 0 join the group of the item before them
// (the first group when none is before). Returns the group of each item.
std::vector<std::size_t> linear_groups(const std::vector<double>& weights, std::size_t groups);

// The sum of the weights in each of `groups` groups.
std::vector<double> group_sums(const std::vector<double>& weights,
                               const std::vector<std::size_t>& group_of, std::size_t groups);

// The count apportioned to shares by largest remainders, ties to the earlier share.
std::vector<std::uint64_t> apportion(std::uint64_t count, const std::vector<double>& shares);

}  // namespace corvane
