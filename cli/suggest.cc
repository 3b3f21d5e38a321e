#include "firma/cli/suggest.h"

#include <algorithm>

#include "firma/common/names.h"

namespace fl::cli {

size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows of the optimal string alignment distance: the one before last, the last, this one.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = FoldCase(a[i - 1]) == FoldCase(b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && FoldCase(a[i - 1]) == FoldCase(b[j - 2]) &&
          FoldCase(a[i - 2]) == FoldCase(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::optional<std::string> Closest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
  if (std::find(candidates.begin(), candidates.end(), word) != candidates.end()) return {};
  for (const std::string& c : candidates) {
    if (EqualsIgnoreCase(c, word)) return c;
  }
  size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  // One or two letters are too few to guess from: every short option is one edit away.
  if (letters < 3) return {};
  size_t limit = std::clamp<size_t>(letters / 3, 1, 2);
  std::optional<std::string> best;
  size_t best_distance = limit + 1;
  for (const std::string& c : candidates) {
    size_t d = EditDistance(word, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace fl::cli
