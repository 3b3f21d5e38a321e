// The reference for the table example's test: a table printed as examples/dump_table.cc prints
// it, read by the engine's own cursor (the DBF host's backend) rather than the table interface,
// its texts converted from code page 852 here.
#include <cstdio>
#include <iostream>
#include <string>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/host/dbf/dbf_backend.h"

namespace {

// Prints one DBF table as tab-separated UTF-8 text, a line of column names and then a line for
// each record the cursor yields. The directory part of the argument serves the read-only backend
// as both root and data directory. Text cells and column names are escaped, so a tab or line break
// inside one cannot pass for a separator.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Field(const fl::Value& v, const fl::host::ColumnDef& column) {
  if (v.IsString()) {
    std::string_view text = v.AsString();
    // Blanks are trimmed only in C columns; text of other kinds keeps them.
    if (column.kind == 'C') text = fl::TrimTrailingBlanks(text);
    return Escaped(fl::Cp852ToUtf8(text));
  }
  if (v.IsWhole()) return std::to_string(v.AsWhole());
  if (v.IsDecimal()) {
    char buffer[64];
    // The column sets the digits: with 2 decimals, 3.5 prints as 3.50.
    std::snprintf(buffer, sizeof buffer, "%.*f", column.decimals, v.AsDecimal());
    return buffer;
  }
  if (v.IsLogical()) return v.AsLogical() ? "T" : "F";
  if (v.IsDate()) return v.AsDate().ToIso();
  // Any other value leaves an empty cell, and later columns stay in place.
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string path = argv[1];
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  try {
    auto backend = fl::host::dbf::NewDbfBackend({.root = dir, .data_dir = dir, .read_only = true});
    // Cuts a four-character extension: data/FIRMA.dbf is opened as data/FIRMA.
    fl::host::Opened opened = backend->Open(path.substr(0, path.size() - 4));
    // Raised here, the reason for an empty cursor reaches the catch below and exits with 1.
    if (!opened.cursor) fl::Raise(opened.absent);
    auto cursor = std::move(opened.cursor);
    const auto& columns = cursor->columns();
    for (size_t c = 0; c < columns.size(); ++c) {
      std::cout << (c > 0 ? "\t" : "") << Escaped(fl::Cp852ToUtf8(columns[c].name));
    }
    std::cout << '\n';
    for (; !cursor->Eof(); cursor->Skip()) {
      for (size_t c = 0; c < columns.size(); ++c) {
        std::cout << (c > 0 ? "\t" : "") << Field(cursor->Get(int(c)), columns[c]);
      }
      std::cout << '\n';
    }
  } catch (const fl::ErrorException& e) {
    std::cerr << fl::Cp852ToUtf8(e.error().Message()) << '\n';
    return 1;
  }
  return 0;
}
