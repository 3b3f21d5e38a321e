// "Did you mean ...?": the known word closest to a misspelt one, for commands, options and
// setting names alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fl::cli {

// The number of single-character insertions, deletions, substitutions and swaps of two
// neighbours that turn `a` into `b`, ASCII letters compared without regard to case.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate closest to `word`, when it is close enough to be what was meant: one that
// differs only in letter case first, else, for a word of three letters or more, one at most a
// third of its letters away (at least one edit, at most two; leading dashes are not counted).
// The first of equally close candidates; nothing when none is close or `word` is one of them.
std::optional<std::string> Closest(std::string_view word,
                                   const std::vector<std::string>& candidates);

}  // namespace fl::cli
