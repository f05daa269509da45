#pragma once
// The lists a run uses when it is given none: names, real mail providers' domains, and the
// domains reserved for testing.

#include <string>
#include <vector>

namespace corvane {

std::vector<std::string> default_names();
std::vector<std::string> default_domains();
// Domains reserved for testing (RFC 2606): example.com, example.net, example.org, names under
// them, and names under .example, none of which can deliver mail to anyone. The other
// reserved names (.test, .invalid) are left out: mail libraries and validators refuse them.
std::vector<std::string> reserved_domains();

// What a names list that yields no first (or no last) names falls back to.
const std::vector<std::string>& default_first_names();
const std::vector<std::string>& default_last_names();

}  // namespace corvane
