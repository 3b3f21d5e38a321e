// A log of host calls, in the order they were made, each with its arguments:
// OTWORZZBIOR("FIRMA"), RECAPPEND(.T.), Diagnostyka:trace("+WybierzTaFirme()").
//
// Thread safety: a log is written by one thread at a time, that of the host writing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "firma/common/value.h"

namespace fl::host {

class CallLog {
 public:
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }
  const std::vector<std::string>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // Entries that begin with one of the prefixes, in order (to assert on part of a run).
  std::vector<std::string> Filter(std::initializer_list<std::string_view> prefixes) const;

 private:
  std::vector<std::string> entries_;
};

// "NAME(arg, arg)" with each argument in its Repr form.
std::string FormatCall(std::string_view name, std::initializer_list<Value> args);

}  // namespace fl::host
