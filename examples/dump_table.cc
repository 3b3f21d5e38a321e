// Prints a DBF table as UTF-8 tab-separated values through the table engine's interface
// (firma/dbf/table.h): a line of the column names, then one line per live record.
//
//   dump_table /srv/firma/2024/MAGAZYN.dbf
//
// A text comes without its column's padding, with a backslash, a tab, a line feed and a
// carriage return written as \\, \t, \n and \r; a number as a whole number, or with as many
// decimals as its column has; a logical as T or F; a date as YYYY-MM-DD, empty when blank; a
// null as nothing. Exits with 1, the error on standard error, when the table cannot be read.
#include <firma/common/cp852.h>
#include <firma/common/error.h>
#include <firma/dbf/table.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Field(const fl::Value& value, const fl::dbf::Column& column) {
  switch (value.kind()) {
    case fl::Value::Kind::kString:
      return Escaped(value.AsString());
    case fl::Value::Kind::kWhole:
      return std::to_string(value.AsWhole());
    case fl::Value::Kind::kDecimal: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", column.decimals, value.AsDecimal());
      return buffer;
    }
    case fl::Value::Kind::kLogical:
      return value.AsLogical() ? "T" : "F";
    case fl::Value::Kind::kDate:
      return value.AsDate().ToIso();
    default:
      return "";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dump_table TABLE.dbf\n";
    return 2;
  }
  try {
    auto table = fl::dbf::Table::Open(argv[1]);  // read-only, texts as UTF-8
    const auto& columns = table->columns();
    for (size_t c = 0; c < columns.size(); ++c) {
      std::cout << (c > 0 ? "\t" : "") << Escaped(columns[c].name);
    }
    std::cout << '\n';
    for (; !table->Eof(); table->Skip()) {
      for (size_t c = 0; c < columns.size(); ++c) {
        std::cout << (c > 0 ? "\t" : "") << Field(table->Get(int(c)), columns[c]);
      }
      std::cout << '\n';
    }
  } catch (const fl::ErrorException& e) {  // the library's errors are in code page 852
    std::cerr << "dump_table: " << fl::Cp852ToUtf8(e.error().Message()) << '\n';
    return 1;
  }
  return 0;
}
