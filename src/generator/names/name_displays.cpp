/*
 * Finds a name's display text by treating three tables as one run of numbers, subtracting the size
 * of each table passed.
 */
#include "generator/names/name_displays.hpp"

#include <utility>

namespace corvane {

NameDisplays::NameDisplays(SharedNames first_words, SharedNames last_words, SharedNames first_cache,
                           SharedNames last_cache, std::shared_ptr<const FreshNames> first_fresh,
                           std::shared_ptr<const FreshNames> last_fresh)
    : first_{std::move(first_words), std::move(first_cache), std::move(first_fresh)},
      last_{std::move(last_words), std::move(last_cache), std::move(last_fresh)} {}

std::string_view NameDisplays::display(bool first, std::uint32_t id) const {
  // Answered before any table handle is touched, since those are null in a default-made object.
  if (id == NameIds::NO_NAME || id == NameIds::MADE) return {};
  const Side& side = first ? first_ : last_;
  if (id < side.words->size()) return side.words->display(id);
  // With 100 words and 20 pool names, id 125 leaves 25, then 5.
  std::size_t k = id - side.words->size();
  if (k < side.cache->size()) return side.cache->display(k);
  k -= side.cache->size();
  return side.fresh ? side.fresh->display(k) : std::string_view();
}

}  // namespace corvane
