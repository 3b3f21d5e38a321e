#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host_objects.h"
#include "selection/wybierz_ta_firme.h"
#include "tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(SelectionTest, CleanCompanySelectsWithoutReports) {
  EXPECT_EQ(Select(), std::nullopt);
  EXPECT_THAT(mem->traces(),
              ElementsAre("+WybierzTaFirme()", "XdlStructureUpdate -> FIRMA", "-WybierzTaFirme()"));
  EXPECT_THAT(mem->reports(), ::testing::IsEmpty());
  EXPECT_TRUE(DefaultHandlerCurrent());
  EXPECT_EQ(mem->OpenAreaCount(), 0);
}

}  // namespace
}  // namespace fl::testing
