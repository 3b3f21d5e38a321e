/*
 * Keeps the current host of each thread in a thread-local pointer. A HostScope installs its host
 * and remembers the one before it, and its destructor puts that one back, so nested scopes must
 * end in reverse order of their creation.
 */
#include "firma/host/host.h"

#include <cmath>

#include "firma/common/error.h"

namespace fl::host {

namespace {
thread_local Host* current_host = nullptr;
}  // namespace

std::string STRTRIM(int64_t n) { return std::to_string(n); }

std::string STRTRIM(const Value& n) {
  if (n.IsWhole()) return STRTRIM(n.AsWhole());
  // A decimal passes when it has no fraction: 5.0 gives "5", while 5.5, an infinity or a NaN goes
  // on to the error below.
  if (n.IsDecimal() && std::isfinite(n.AsDecimal()) && n.AsDecimal() == std::trunc(n.AsDecimal())) {
    return STRTRIM(static_cast<int64_t>(n.AsDecimal()));
  }
  RaiseRuntime("STRTRIM", "", "", "expected whole number, got " + Repr(n));
}

Host& Current() {
  if (current_host == nullptr) {
    Error e;
    e.kind = ErrorKind::kInternal;
    e.operation = "host";
    e.description = "no host is installed on this thread";
    Raise(std::move(e));
  }
  return *current_host;
}

HostScope::HostScope(Host& host) : previous_(current_host) { current_host = &host; }
HostScope::~HostScope() { current_host = previous_; }

}  // namespace fl::host
