#include "firma/tests/support/test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// Every test that writes files gets its directory here, on every platform: a new, empty one of
// its own, gone with all it holds when the test is done.
TEST(TempDir, IsNewAndGoesWithAllItHolds) {
  std::string first_path;
  {
    TempDir first;
    TempDir second;
    first_path = first.path();
    ASSERT_FALSE(first_path.empty());
    EXPECT_TRUE(fs::path(first_path).is_absolute()) << first_path;
    EXPECT_NE(first_path, second.path());
    EXPECT_TRUE(fs::is_directory(first_path));
    EXPECT_TRUE(fs::is_empty(first_path));
    fs::create_directory(first / "YEAR");
    std::ofstream(first / "YEAR/FIRMA.DBF", std::ios::binary) << "bytes";
    EXPECT_EQ(FileContents(first / "YEAR/FIRMA.DBF"), "bytes");
  }
  EXPECT_FALSE(fs::exists(first_path));
}

TEST(EnvironmentVariable, IsSetForItsScopeAndThenAsItWas) {
  const char* name = "FIRMA_TEST_HELPERS_VARIABLE";
  {
    EnvironmentVariable set(name, "outer");
    {
      EnvironmentVariable inner(name, "inner");
      EXPECT_STREQ(std::getenv(name), "inner");
      EnvironmentVariable unset(name, nullptr);
      EXPECT_EQ(std::getenv(name), nullptr);
    }
    EXPECT_STREQ(std::getenv(name), "outer");
  }
  EXPECT_EQ(std::getenv(name), nullptr);
}

}  // namespace
}  // namespace fl::testing
