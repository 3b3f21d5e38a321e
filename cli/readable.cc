/*
 * Turns values and changes of stored data into single-line text for a person. Shown does the work
 * for values, calling itself for array elements, and Line builds the sentence for a change from
 * it. The utf8 flag travels through all the helpers and tells whether texts still need converting
 * from code page 852; the public functions at the end fix it by the type they take.
 */
#include "firma/cli/readable.h"

#include "firma/cli/json_output.h"
#include "firma/common/cp852.h"
#include "firma/common/object.h"

namespace fl::cli {

namespace {

// The readable form of a value whose strings are code page 852, or UTF-8 already.
std::string Shown(const Value& value, bool utf8) {
  switch (value.kind()) {
    case Value::Kind::kNil:
      return "nil";
    case Value::Kind::kLogical:
      return value.AsLogical() ? "true" : "false";
    case Value::Kind::kWhole:
    case Value::Kind::kDecimal:
      // Goes through the JSON writer so that a number looks the same in both outputs.
      return Dump(ToJson(value));
    case Value::Kind::kString: {
      std::string_view text = TrimTrailingBlanks(value.AsString());
      return utf8 ? std::string(text) : Cp852ToUtf8(text);
    }
    case Value::Kind::kDate:
      return value.AsDate().ToIso();
    case Value::Kind::kArray: {
      std::string out = "{";
      for (const Value& element : *value.AsArray()) {
        if (out.size() > 1) out += ", ";
        out += Shown(element, utf8);
      }
      return out + "}";
    }
    case Value::Kind::kObject:
      // Stops at the class name without reading attributes. The name comes from the class itself,
      // so it is converted whatever utf8 says.
      return "<" + Cp852ToUtf8(value.AsObject()->klass().name()) + ">";
  }
  return "";
}

std::string QuotedShown(const Value& value, bool utf8) {
  // Quotes go around a string given directly; strings inside an array stay bare.
  return value.IsString() ? "\"" + Shown(value, utf8) + "\"" : Shown(value, utf8);
}

// Serves both Change types, which must keep the same field names. Changes of structure are told
// first, then appended records, as neither has values to compare.
template <typename Change>
std::string Line(const Change& change, bool utf8) {
  auto text = [utf8](const std::string& s) { return utf8 ? s : Cp852ToUtf8(s); };
  std::string table = text(change.table);
  if (change.structure == "created") return table + " created";
  if (!change.structure.empty()) {
    return table + " column " + text(change.column) + " " + change.structure;
  }
  std::string line = table + " record " + std::to_string(change.record);
  if (change.appended) return line + " appended";
  return line + " " + text(change.column) + ": " + QuotedShown(change.old_value, utf8) + " -> " +
         QuotedShown(change.new_value, utf8);
}

}  // namespace

std::string Readable(const Value& value) { return Shown(value, false); }

std::string Quoted(const Value& value) { return QuotedShown(value, false); }

std::string ChangeLine(const host::Change& change) { return Line(change, false); }

// A selection's result holds UTF-8; passing false here would convert its texts twice.
std::string ChangeLine(const SelectionResult::Change& change) { return Line(change, true); }

}  // namespace fl::cli
