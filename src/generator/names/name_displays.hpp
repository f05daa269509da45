#pragma once
// How the names of a part's addresses show in records, by their numbers (see NameIds): the
// word list's entries first, then the pool's, then the fresh names'. A NameDisplays holds
// those tables by shared handle, so it stays valid for as long as the records that refer to
// it, whatever the generator does next (another part swaps in other lists and fresh names).

#include <cstdint>
#include <memory>
#include <string_view>

#include "generator/names/fresh_names.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

class NameDisplays {
 public:
  NameDisplays() = default;
  NameDisplays(SharedNames first_words, SharedNames last_words, SharedNames first_cache,
               SharedNames last_cache, std::shared_ptr<const FreshNames> first_fresh,
               std::shared_ptr<const FreshNames> last_fresh);

  // The display form of a first (or last) name by its number; empty for NO_NAME.
  std::string_view display(bool first, std::uint32_t id) const;

 private:
  struct Side {
    SharedNames words;
    SharedNames cache;
    std::shared_ptr<const FreshNames> fresh;
  };
  Side first_;
  Side last_;
};

}  // namespace corvane
