#include "platform/Scrambler.h"

#include <algorithm>

namespace qv {

std::string Scramble(std::string_view text) {
    std::string out(text);
    const std::size_t n = std::min(out.size(), kScrambleLimit);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c > 0x7E) {
            continue;
        }
        // Reflection x -> (k - x) mod 95 over the 95 printable characters is an
        // involution for any k; k varies with the position.
        const int k = static_cast<int>((i * 37 + 11) % 95);
        const int x = c - 0x20;
        out[i] = static_cast<char>(0x20 + ((k - x) % 95 + 95) % 95);
    }
    return out;
}

}  // namespace qv
