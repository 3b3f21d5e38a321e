// A std::filesystem::path and the narrow names of the Env: UTF-8 names keep every letter on
// their way into a path and back, whatever the process's code page is.
#include "firma/host/paths/system_names.h"

#include <gtest/gtest.h>

#include <string>

namespace fl::host::paths {
namespace {

TEST(SystemNames, UnicodeNamesCrossIntoPathsAndBack) {
  // "Księgi/2024/Żółw.dbf" in UTF-8.
  const std::string names[] = {"Ksi\xC4\x99gi", "Ksi\xC4\x99gi/2024/\xC5\xBB\xC3\xB3\xC5\x82w.dbf",
                               "plain", ""};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = PathOfName(name);
    const std::u8string utf8 = path.u8string();
    EXPECT_EQ(std::string(utf8.begin(), utf8.end()), name);
    EXPECT_EQ(NarrowName(path), name);
  }
  // The parts of a path are the names' own.
  const std::filesystem::path path = PathOfName("Ksi\xC4\x99gi") / PathOfName("\xC5\xBBw.dbf");
  EXPECT_EQ(NarrowName(path.filename()), "\xC5\xBBw.dbf");
  EXPECT_EQ(NarrowName(path.parent_path()), "Ksi\xC4\x99gi");
}

}  // namespace
}  // namespace fl::host::paths
