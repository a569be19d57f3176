/*
 * Picks the closest name by filling an edit-distance table for each candidate and keeping the
 * smallest result within a limit set by the word's length.
 */
#include "common/nearest_name.h"

#include <algorithm>

namespace tavelo {
namespace {

// The number of single-character edits (insertions, deletions, substitutions and swaps of two
// neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance from the first i characters of `a` to the first j of `b`.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            // A swap costs one edit instead of two substitutions: "ab" to "ba" gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& names) {
    std::optional<std::string> best;
    // One above the limit, because the comparison below is strict: 7 letters allow 2 edits, so
    // this starts at 3.
    std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(word, name);
        // On a tie the earlier name stays.
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace tavelo
