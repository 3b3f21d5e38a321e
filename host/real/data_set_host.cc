// The host of a data set on disk: the host made of parts (composed_host.h) with the data set
// on disk as its data set (stored_data_set.cc), and what it keeps beside: the log file of
// traces and reports, and the records found held.
#include "firma/host/real/data_set_host.h"

#include <fstream>
#include <utility>

#include "firma/host/real/stored_data_set.h"

namespace fl::host {

std::unique_ptr<DataSetHost> DataSetHost::Open(const DataSetOptions& options) {
  auto globals = std::make_unique<Globals>();
  std::unique_ptr<StoredDataSet> data_set = StoredDataSet::Open(options, *globals);
  return std::unique_ptr<DataSetHost>(
      new DataSetHost(std::move(globals), std::move(data_set), options));
}

DataSetHost::DataSetHost(std::unique_ptr<Globals> globals, std::unique_ptr<StoredDataSet> data_set,
                         const DataSetOptions& options)
    : ComposedHost(std::move(globals), std::move(data_set), options.call_log) {
  calendar() = {.fixed = options.today, .clock = options.clock};
  set_lock_wait(options.lock_wait);
  set_journal(&stored().changes());
  if (!options.log_file.empty()) {
    services().set_log_lines([path = options.log_file](const std::string& line) {
      std::ofstream out(path, std::ios::app);
      out << line << '\n';
    });
  }
}

StoredDataSet& DataSetHost::stored() { return static_cast<StoredDataSet&>(data_set()); }
const StoredDataSet& DataSetHost::stored() const {
  return static_cast<const StoredDataSet&>(data_set());
}

const std::string& DataSetHost::root() const { return stored().root(); }
const std::string& DataSetHost::data_dir() const { return stored().data_dir(); }
int64_t DataSetHost::year() const { return stored().year(); }
bool DataSetHost::read_only() const { return stored().read_only(); }
const std::vector<Change>& DataSetHost::changes() const { return stored().changes(); }
std::vector<Change> DataSetHost::TakeChanges() { return std::exchange(stored().changes(), {}); }

// A read-only run's records are seen below the work areas, where the test that takes nothing
// is made (OverlayBackend::held); a real run's by the work areas, whose locks were refused.
const std::vector<HeldRecord>& DataSetHost::held() const {
  if (const OverlayBackend* overlay = stored().overlay()) return overlay->held();
  return work_areas().held();
}
std::vector<HeldRecord> DataSetHost::TakeHeld() {
  if (OverlayBackend* overlay = stored().overlay()) return overlay->TakeHeld();
  return work_areas().TakeHeld();
}

std::vector<int64_t> DataSetHost::Years() { return stored().Years(); }
std::vector<Error> DataSetHost::CheckTables() { return stored().CheckTables(); }

}  // namespace fl::host
