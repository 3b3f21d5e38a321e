// A complete demo company in the in-memory host: every table of the application's
// definitions, with records that exercise the selection (partners, warehouses, documents,
// registers) and a few stored values that the selection repairs.
#pragma once

#include <string>

#include "firma/host/memory/memory_host.h"

namespace fl::host {

struct DemoCompany {
  int year = 2024;
  std::string root = "C:\\Firmy\\Demo";  // KatalogKorzenia
};

// Adds every table of the application's definitions, with the demo company's records of the
// year; with `sql` the tables are marked as living in the SQL database.
void AddDemoTables(MemoryHost& host, int64_t year, bool sql = false);

// Adds the tables and sets KatalogKorzenia, KatalogDanych and RokKsiegowy. The previous
// year's company table is registered under its path.
void AddDemoCompany(MemoryHost& host, const DemoCompany& demo = {});

}  // namespace fl::host
