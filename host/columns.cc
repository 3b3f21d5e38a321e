#include "host/columns.h"

namespace fl::host {

Value BlankValue(const ColumnDef& column) {
  switch (column.kind) {
    case 'N':
    case 'F':
      return column.decimals > 0 || column.kind == 'F' ? Dec(0.0) : Int(0);
    case 'L':
      return Bool(false);
    case 'D':
      return Value::OfDate(Date());
    case 'C':
      return Str(std::string(static_cast<size_t>(column.width), ' '));
    default:
      return Str("");
  }
}

bool KindFits(const ColumnDef& column, const Value& value) {
  if (value.IsNil()) return true;
  switch (column.kind) {
    case 'N':
    case 'F':
      return value.IsNumber();
    case 'L':
      return value.IsLogical();
    case 'D':
      return value.IsDate();
    default:
      return value.IsString();
  }
}

Value StructEntry(const ColumnDef& column) {
  return Value::NewArray({Str(column.name), Str(std::string(1, column.kind)), Int(column.width),
                          Int(column.decimals)});
}

}  // namespace fl::host
