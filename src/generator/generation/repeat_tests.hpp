#pragma once
// Repeat tests: which of a batch of new addresses (a first pass's, or a round of the top-up's)
// the generator must not produce. The batch is freed of its own repeats, of the excluded
// addresses and, by accents, of the keys kept already; a round's candidates are then tested
// against what is kept: a sorted list (searched by galloping, or by a scan where the list is
// dense beside the candidates) or a list indexed by fingerprint.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "generator/addresses/address_list.hpp"
#include "generator/generation/generator.hpp"

namespace corvane {

// The address of `ref`, written into `buffer` (no allocation once it is large enough).
std::string_view text_of(const AddressList& list, const AddressRef& ref, std::string& buffer);

// Drops the listed addresses that the generator must not produce: the excluded ones and, by
// accents, those whose key the generator has kept already or an address earlier in the list
// has (the first of each key in list order stays); the keys of the rest join the generator's.
// The rest keep their order.
void drop_untaken(AddressList& list, Generator& generator);

// Sorts a batch's addresses by their bytes, keeping one of each (the first by position with
// `keep_first`), and drops what the generator must not produce. By accents the keys come
// first, in the order the chunks made the addresses (so their bytes are read in the order they
// were written, and the first of each key by position stays); the sort then finds no repeat.
void sort_and_drop(AddressList& list, Generator& generator, bool keep_first);

// Clears take[i] for the references [first, last) of `candidates` (sorted) that are among the
// first `kept` references of `list` (sorted).
void drop_held_in_sorted(const AddressList& candidates, std::size_t first, std::size_t last,
                         const AddressList& list, std::size_t kept, std::uint8_t* take);
// The same for a list whose first `kept` are in chunk order, indexed by fingerprint.
void drop_held_by_fingerprint(const AddressList& candidates, std::size_t first, std::size_t last,
                              const AddressList& list, std::size_t kept, std::uint8_t* take);

}  // namespace corvane
