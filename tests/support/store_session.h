// One running application over a table store: the in-memory host's services with the store's
// tables underneath, and the globals the application provides, for a store's selection tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/backend.h"
#include "firma/host/call_log.h"
#include "firma/host/memory/memory_host.h"

namespace fl::testing {

struct StoreSession {
  explicit StoreSession(host::Backend& store);

  // Runs the selection; the error that reached the caller, if any.
  std::optional<Error> Select();
  std::vector<std::string> Reports() const;
  Value Setting(std::string_view name);

  host::CallLog log;
  std::vector<host::Change> journal;
  std::unique_ptr<host::MemoryHost> host;
  host::HostScope scope;
};

}  // namespace fl::testing
