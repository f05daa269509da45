/*
 * Supplies literal fallback data in two forms: the first-name and last-name fallbacks are shared
 * constants returned by reference, while the full name list and both domain lists are built anew
 * on each call and belong to the caller.
 */
#include "generator/names/built_in_lists.hpp"

namespace corvane {

const std::vector<std::string>& default_first_names() {
  // Built on the first call, which C++ makes safe across threads, and kept until the program
  // exits, so callers may hold the returned reference.
  static const std::vector<std::string> names = {"John", "Jane", "Bob"};
  return names;
}

const std::vector<std::string>& default_last_names() {
  static const std::vector<std::string> names = {"Smith", "Doe", "Johnson"};
  return names;
}

// Every entry is a single token, which split_names files under first names: "James" yields no last
// name. A run on this list alone therefore takes its last names from default_last_names, and
// adding a two-token entry would end that fallback.
std::vector<std::string> default_names() {
  return {"James",   "Mary",     "John",      "Patricia", "Robert",   "Jennifer", "Michael",
          "Linda",   "William",  "Elizabeth", "David",    "Barbara",  "Richard",  "Susan",
          "Joseph",  "Jessica",  "Thomas",    "Sarah",    "Charles",  "Karen",    "Christopher",
          "Nancy",   "Daniel",   "Lisa",      "Matthew",  "Betty",    "Anthony",  "Margaret",
          "Donald",  "Sandra",   "Mark",      "Ashley",   "Paul",     "Kimberly", "Steven",
          "Emily",   "Andrew",   "Donna",     "Kenneth",  "Michelle", "Joshua",   "Dorothy",
          "Kevin",   "Carol",    "Brian",     "Amanda",   "George",   "Melissa",  "Edward",
          "Deborah", "Ronald",   "Stephanie", "Timothy",  "Rebecca",  "Jason",    "Sharon",
          "Jeffrey", "Laura",    "Ryan",      "Cynthia",  "Jacob",    "Kathleen", "Gary",
          "Amy",     "Nicholas", "Angela",    "Eric",     "Shirley",  "Jonathan", "Anna",
          "Stephen", "Brenda"};
}

std::vector<std::string> reserved_domains() {
  return {"example.com",      "example.net",      "example.org",       "mail.example.com",
          "mail.example.net", "mail.example.org", "users.example.com", "staff.example.org",
          "corp.example",     "mail.example"};
}

// Overlaps reserved_domains in example.com, so the two lists are not disjoint.
std::vector<std::string> default_domains() {
  return {"gmail.com", "yahoo.com", "hotmail.com", "outlook.com",    "example.com",
          "test.org",  "aol.com",   "icloud.com",  "protonmail.com", "mail.com"};
}

}  // namespace corvane
