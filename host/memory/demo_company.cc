/*
 * Fills an in-memory host with the demo company. All defined tables are created first, then the
 * year's records are put into them by name; for a full company the three globals that locate the
 * data are set as well, and the company table of the year before is added under its path.
 */
#include "firma/host/memory/demo_company.h"

#include "firma/common/host_globals.h"
#include "firma/host/definitions.h"
#include "firma/host/demo_content.h"
#include "firma/host/table_names.h"

namespace fl::host {

void AddDemoTables(MemoryHost& host, int64_t year, bool sql) {
  for (const TableDef& def : Definitions())
    host.AddTable(std::string(def.name), def.columns).sql = sql;
  for (const DemoTable& demo : DemoTables(year)) {
    // Dereferenced without a test: each demo table must carry the name of a definition added
    // above.
    MemoryTable& t = *host.FindTable(demo.name);
    for (const DemoRecord& record : demo.records) {
      size_t row = t.Append();
      for (const auto& [column, value] : record) t.Put(row, column, value);
    }
  }
}

void AddDemoCompany(MemoryHost& host, const DemoCompany& demo) {
  std::string data = demo.root + "\\" + std::to_string(demo.year);
  Globals& g = host.globals();
  g.Set(kKatalogKorzenia, Str(demo.root));
  g.Set(kKatalogDanych, Str(data));
  g.Set(kRokKsiegowy, Int(demo.year));
  AddDemoTables(host, demo.year);
  // Of the previous year only the company table is read, by its path.
  MemoryTable& previous =
      host.AddTable(demo.root + "\\" + std::to_string(demo.year - 1) + "\\FIRMA",
                    FindDefinition(kFirma)->columns);
  size_t row = previous.Append();
  const std::vector<DemoTable> last_year = DemoTables(demo.year - 1);
  // Relies on DemoTables listing the company table first, with at least one record. For 2024 this
  // copies the 2023 record into root\2023\FIRMA.
  for (const auto& [column, value] : last_year.front().records.front()) {
    previous.Put(row, column, value);
  }
  host.AddFile(data + "\\WSPOLNIK.dbf");
}

}  // namespace fl::host
