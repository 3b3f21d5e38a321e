// The application's global variables: named Values shared by every module. Names are
// matched without regard to letter case; each variable keeps the spelling of its first
// assignment, and the table remembers the order in which variables were created.
//
// Thread safety: a table is used by one thread at a time (each host has its own).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "firma/common/names.h"
#include "firma/common/value.h"

namespace fl {

class Globals {
 public:
  Globals() = default;
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  // The variable's value; raises a run-time error naming it when it does not exist.
  const Value& Get(std::string_view name) const;
  // The variable's value, or nullptr when it does not exist.
  const Value* Find(std::string_view name) const;
  // Assigns the variable, creating it when it does not exist.
  void Set(std::string_view name, Value value);
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  struct Entry {
    std::string name;
    Value value;
  };
  // Every variable, in order of creation.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  NameIndex index_;
};

}  // namespace fl
