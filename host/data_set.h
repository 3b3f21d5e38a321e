// The data set part of a host (host/composed_host.h): the accounting year, the store that serves
// it, and the data behind the host's services. The year's rule lives here and nowhere else:
// which stores serve the year, the change of year that follows RokKsiegowy (and, for a data set
// of directories, KatalogDanych), and the company record of the year.
//
// The company record: the table whose definition tells its rows apart by a year column
// (TableDef::year_column, the company table FIRMA with ROK), opened by its bare name, stands for
// the record of the accounting year. The callers read it at once, so a table without that
// record is an error, never a blank company. A record whose year column holds another year (a
// year's directory copied from another year) is reported once per open and left as it is; a
// blank year (a column the structure update added to an old table) records no year, so it is
// no other year. A previous year's company table, opened by path, is not checked.
//
// An in-memory data set (host/memory/memory_host.h) and the data set of directories and
// databases (host/real/data_set_host.h) implement it.
//
// Thread safety: as every host, used by one thread at a time.
#pragma once

#include <optional>
#include <string_view>

#include "firma/common/error.h"
#include "firma/common/value.h"
#include "firma/host/backend.h"

namespace fl::host {

class WorkAreas;

class DataSet {
 public:
  virtual ~DataSet() = default;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // ---- The year and its stores ----

  // The store that serves the year followed last; the work areas open through it. Owned by the
  // data set, which outlives the work areas.
  virtual Backend& store() = 0;
  // Follows the year the application names now: the store serves it from now on. Called
  // before every operation that reaches a table, so that the existence query, the structure
  // update and the open of one selection reach one year. Raises, leaving the year as it was,
  // when the globals name no year the data set can serve.
  virtual void FollowTheYear() = 0;
  // The accounting year as the application names it (RokKsiegowy); nil when it names none.
  virtual Value NamedYear() const = 0;

  // The checks of the company record (see above) on the area just opened for `table`, the
  // selected one. Closes it and raises, of kind not found ("no company record of the year
  // 2024"), when it holds no record. Returns the report of a record of another year when
  // `notice` is set, to go to the diagnostics; the host's own services, which reopen the table
  // for the selection that calls them, ask without it, since the selection's own open told it.
  std::optional<Error> CheckCompanyRecord(WorkAreas& areas, std::string_view table,
                                          std::string_view operation, bool notice);

  // ---- The data behind the services (host/services.h) ----

  // Whether a label printer is configured.
  virtual bool LabelPrinterConfigured(WorkAreas& areas) = 0;
  // The VAT rates for StawkiVat:aStawki, each {symbol, rate}; none leaves them as they are.
  virtual std::optional<Array> VatRates(WorkAreas& areas) = 0;
  // The special counterparty of that name, or an empty value when there is none; a stored
  // record of that name whose ID is empty is none.
  virtual Value FindSpecialCounterparty(WorkAreas& areas, const Value& name) = 0;
  // Creates it and returns what FindSpecialCounterparty will answer for it from now on.
  virtual Value CreateSpecialCounterparty(WorkAreas& areas, const Value& name,
                                          const Value& short_name) = 0;
  // The accounting years the data set holds, ascending, as an array of numbers.
  virtual Value AvailableYears() = 0;
  // Keeps whether the company keeps a warehouse.
  virtual void StoreWarehouseDecision(WorkAreas& areas, bool keeps_warehouse) = 0;

 protected:
  DataSet() = default;
};

}  // namespace fl::host
