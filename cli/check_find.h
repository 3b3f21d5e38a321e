// The data sets below a directory, for `firma check --find DIR`: offices keep one folder per
// client, and a batch over all of them should need no list kept by hand.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fl::cli {

// Every data set at or below `dir`: a directory that holds a year directory (four digits)
// with a company table (FIRMA.dbf in any letter case), or an entry named dataset.conf. The
// walk does not go into a data set it found, nor through a symbolic link to a directory, so
// that a loop of links cannot hold it; a year directory may be a link, as the host takes it.
// Data sets are named as `dir` / their path below it, in the order of their names.
//
// What cannot be read below `dir` (a directory that may not be listed, a link that leads
// nowhere, a data set whose name is not UTF-8) is skipped with a line on `err`:
// "firma: check: --find DIR: SUBPATH: cannot be read: Permission denied". Throws CommandError
// (a usage error) when `dir` itself is not a directory that can be read.
std::vector<std::string> FindDataSets(const std::string& dir, std::ostream& err);

}  // namespace fl::cli
