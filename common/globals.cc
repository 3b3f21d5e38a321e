/*
 * Keeps the values in a vector in creation order and finds them through an index from name to
 * position.
 */
#include "firma/common/globals.h"

#include "firma/common/error.h"

namespace fl {

// The pointer lasts only until Set creates a variable, since the growing vector may move its
// entries.
const Value* Globals::Find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].value;
}

const Value& Globals::Get(std::string_view name) const {
  if (const Value* v = Find(name)) return *v;
  Error e;
  e.kind = ErrorKind::kNotFound;
  e.operation = "global";
  e.column = std::string(name);
  e.description = "global variable " + std::string(name) + " does not exist";
  Raise(std::move(e));
}

void Globals::Set(std::string_view name, Value value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].value = std::move(value);
    return;
  }
  // The position is taken before the push: with three entries the new one gets 3.
  index_.emplace(std::string(name), int(entries_.size()));
  entries_.push_back({std::string(name), std::move(value)});
}

}  // namespace fl
