// The records of the demo company, one accounting year at a time: every table the selection
// reads, with partners, warehouses, documents and registers, and a few stored values that the
// selection repairs (a buyer field too wide, no signature space, cash-method months not yet
// migrated, undecided warehouse management and exempt sales, coefficients to migrate).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "firma/common/value.h"

namespace fl::host {

using DemoRecord = std::vector<std::pair<std::string, Value>>;

struct DemoTable {
  std::string name;  // a table of the application's definitions
  std::vector<DemoRecord> records;
};

std::vector<DemoTable> DemoTables(int64_t year);

}  // namespace fl::host
