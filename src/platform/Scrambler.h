// The program's reversible text scrambler for the passwords it stores.
#pragma once

#include <string>
#include <string_view>

namespace qv {

constexpr std::size_t kScrambleLimit = 1040;

// Its own inverse: Scramble(Scramble(s)) == s. Works on the first 1040 bytes,
// keeps the length, and maps printable ASCII onto printable ASCII while leaving
// every other byte as it is (so UTF-8 text stays UTF-8).
std::string Scramble(std::string_view text);

}  // namespace qv
