/*
 * Selects logged calls by their leading text and renders a call as one line of text.
 */
#include "firma/host/call_log.h"

namespace fl::host {

std::vector<std::string> CallLog::Filter(std::initializer_list<std::string_view> prefixes) const {
  std::vector<std::string> out;
  for (const std::string& e : entries_) {
    for (std::string_view p : prefixes) {
      if (std::string_view(e).substr(0, p.size()) == p) {
        out.push_back(e);
        // One match is enough: an entry that begins with two of the prefixes is still returned
        // once.
        break;
      }
    }
  }
  return out;
}

std::string FormatCall(std::string_view name, std::initializer_list<Value> args) {
  std::string out(name);
  out += '(';
  bool first = true;
  for (const Value& a : args) {
    if (!first) out += ", ";
    first = false;
    out += Repr(a);
  }
  out += ')';
  return out;
}

}  // namespace fl::host
