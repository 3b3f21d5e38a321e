// Internal to the real host: the data set on disk as the data set part of its host
// (host/data_set.h). A data set is a directory (KatalogKorzenia) with one subdirectory per
// accounting year named by the year (KatalogDanych), and, where its configuration says so, an
// SQL database that keeps some of its tables.
//
// It owns the year and the stores that serve it: the files of the year's directory and the
// database of the year, behind one composite store that sends each table to its own, and, in a
// read-only run, the layer over them that keeps what the run would change. When the
// application names another year, it makes that year's stores and sends the tables to them; a
// cursor still open on the year left keeps that year's store (CompositeBackend). It also keeps
// the change journal and the data behind the host's services, in the data set's own tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/globals.h"
#include "firma/host/data_set.h"
#include "firma/host/real/composite_backend.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/overlay_backend.h"
#include "firma/host/work_areas.h"

namespace fl::host {

namespace dbf {
class Root;
}  // namespace dbf

class StoredDataSet final : public DataSet {
 public:
  // Opens the data set (DataSetHost::Open says which errors it raises) and names its root,
  // the year's directory and the year in `globals`, which it borrows: their owner keeps them
  // longer.
  static std::unique_ptr<StoredDataSet> Open(const DataSetOptions& options, Globals& globals);

  Backend& store() override;
  // Follows RokKsiegowy and KatalogDanych (DataSetHost says how).
  void FollowTheYear() override;
  Value NamedYear() const override;

  bool LabelPrinterConfigured(WorkAreas& areas) override;
  std::optional<Array> VatRates(WorkAreas& areas) override;
  Value FindSpecialCounterparty(WorkAreas& areas, const Value& name) override;
  Value CreateSpecialCounterparty(WorkAreas& areas, const Value& name,
                                  const Value& short_name) override;
  Value AvailableYears() override;
  void StoreWarehouseDecision(WorkAreas& areas, bool keeps_warehouse) override;

  // As DataSetHost's.
  const std::string& root() const { return root_.system; }
  const std::string& data_dir() const { return data_dir_; }
  int64_t year() const { return year_; }
  bool read_only() const { return read_only_; }
  std::vector<int64_t> Years();
  std::vector<Error> CheckTables();
  // The change journal the host's work areas keep (WorkAreas::set_journal).
  std::vector<Change>& changes() { return changes_; }
  const std::vector<Change>& changes() const { return changes_; }
  // In a read-only run, the records found held below the work areas, where the test that
  // takes nothing is made (OverlayBackend::held); nullptr in a real run.
  OverlayBackend* overlay() { return overlay_.get(); }
  const OverlayBackend* overlay() const { return overlay_.get(); }

  // The root in its forms: as the user gave it (the system's UTF-8, and in code page 852 for
  // the store's messages), as the data set's own errors name it (the same, "\"\"" for an empty
  // one), and resolved (the system's, and in code page 852 for the library).
  struct Root {
    std::string given{};
    std::string given_cp852{};
    std::string shown{};
    std::string system{};
    std::string library{};
  };
  // What Open found: the root, the configuration, the year, and the database of the year.
  struct Opening {
    Root root{};
    std::shared_ptr<const dbf::Root> root_dir{};  // the root's directory, opened once
    DataSetConfig config{};
    int64_t year = 0;
    std::shared_ptr<Backend> sql{};
  };
  StoredDataSet(Opening opening, const DataSetOptions& options, Globals& globals);

 private:
  // Runs body with a service table open in its own work area, the library's selection kept.
  // Returns false when the table neither exists nor can be created.
  bool WithServiceTable(WorkAreas& areas, std::string_view table, bool create,
                        const std::function<void()>& body);
  // The files of a year's directory, as the library names it.
  std::shared_ptr<Backend> OpenFiles(const std::string& library_data_dir) const;

  Globals& globals_;
  const Root root_;
  const std::shared_ptr<const dbf::Root> root_dir_;  // every store's files are reached from it
  const DataSetConfig config_;
  const std::chrono::milliseconds lock_wait_;
  const bool create_company_table_;
  const bool read_only_;
  Env* const os_;
  int64_t year_;
  std::string data_dir_;          // the year's directory, the system's
  std::string library_data_dir_;  // the same in code page 852, as KatalogDanych names it
  std::shared_ptr<Backend> files_;
  std::shared_ptr<Backend> sql_;  // nullptr without a database
  CompositeBackend composite_;
  std::unique_ptr<OverlayBackend> overlay_;  // in a read-only run, over the composite store
  std::vector<Change> changes_;
};

}  // namespace fl::host
