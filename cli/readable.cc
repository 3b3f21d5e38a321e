/*
 * Turns values and changes into short text for a person. Readable does the conversion and calls
 * itself for array elements; Quoted adds quotes around strings, and ChangeLine uses it to show old
 * and new values.
 */
#include "firma/cli/readable.h"

#include "firma/cli/json_output.h"
#include "firma/common/cp852.h"
#include "firma/common/object.h"

namespace fl::cli {

std::string Readable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNil:
      return "nil";
    case Value::Kind::kLogical:
      return value.AsLogical() ? "true" : "false";
    case Value::Kind::kWhole:
    case Value::Kind::kDecimal:
      // Going through JSON keeps the fraction, so a decimal 100 shows as 100.0.
      return Dump(ToJson(value));
    case Value::Kind::kString:
      return Cp852ToUtf8(TrimTrailingBlanks(value.AsString()));
    case Value::Kind::kDate:
      return value.AsDate().ToIso();
    case Value::Kind::kArray: {
      std::string out = "{";
      for (const Value& element : *value.AsArray()) {
        if (out.size() > 1) out += ", ";
        out += Readable(element);
      }
      return out + "}";
    }
    case Value::Kind::kObject:
      // The class name stands for the object; its attributes are not read.
      return "<" + Cp852ToUtf8(value.AsObject()->klass().name()) + ">";
  }
  return "";
}

std::string Quoted(const Value& value) {
  // Strings inside an array stay unquoted, since Readable writes the elements.
  return value.IsString() ? "\"" + Readable(value) + "\"" : Readable(value);
}

std::string ChangeLine(const host::Change& change) {
  std::string table = Cp852ToUtf8(change.table);
  // Tested first because a created table has no column to name, unlike the other structure
  // changes.
  if (change.structure == "created") return table + " created";
  if (!change.structure.empty()) {
    return table + " column " + Cp852ToUtf8(change.column) + " " + change.structure;
  }
  std::string line = table + " record " + std::to_string(change.record);
  if (change.appended) return line + " appended";
  return line + " " + Cp852ToUtf8(change.column) + ": " + Quoted(change.old_value) + " -> " +
         Quoted(change.new_value);
}

}  // namespace fl::cli
