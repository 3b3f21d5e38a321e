// A complete demo company in the in-memory host: every table of the application's
// definitions, with records that exercise the selection (partners, warehouses, documents,
// registers) and a few stored values that the selection repairs.
#pragma once

#include <string>

#include "host/memory/memory_host.h"

namespace fl::host {

struct DemoCompany {
  int year = 2024;
  std::string root = "C:\\Firmy\\Demo";  // KatalogKorzenia
};

// Adds the tables and sets KatalogKorzenia, KatalogDanych and RokKsiegowy. The previous
// year's company table is registered under its path.
void AddDemoCompany(MemoryHost& host, const DemoCompany& demo = {});

}  // namespace fl::host
