#pragma once
// What was left out of a list (lines of a list file, or names that cleaned to nothing), by
// reason, with the first example of each: enough for one warning line per list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct DropReport {
  struct Reason {
    std::string why;
    std::size_t count = 0;
    std::string first;
  };
  std::size_t total = 0;        // entries looked at, dropped ones included
  std::vector<Reason> reasons;  // in order of first occurrence

  void drop(std::string_view why, std::string_view entry) {
    for (Reason& r : reasons) {
      if (r.why == why) {
        ++r.count;
        return;
      }
    }
    reasons.push_back({std::string(why), 1, std::string(entry)});
  }
  std::size_t dropped() const {
    std::size_t n = 0;
    for (const Reason& r : reasons) n += r.count;
    return n;
  }
};

}  // namespace corvane
