#include "firma/host/dbf/dbf_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// The family of dBase III-style files whose header and descriptors we understand. dBase 7
// (0x04) keeps 48-byte descriptors and is refused rather than misread.
bool KnownVersion(uint8_t v) {
  switch (v) {
    case 0x03:  // dBase III, no memo
    case 0x83:  // dBase III with memo
    case 0x8B:  // dBase IV with memo
    case 0xCB:  // dBase IV with SQL table and memo
    case 0x43:
    case 0x63:
    case 0xF5:  // FoxPro with memo
    case 0xFB:
    case 0x30:  // Visual FoxPro
    case 0x31:
    case 0x32:
      return true;
    default:
      return false;
  }
}

bool VisualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

uint16_t Le16(const char* p) { return uint16_t(uint8_t(p[0]) | (uint16_t(uint8_t(p[1])) << 8)); }

uint32_t Le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) |
         (uint32_t(uint8_t(p[2])) << 16) | (uint32_t(uint8_t(p[3])) << 24);
}

void PutLe16(char* p, uint16_t v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
}

void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

[[noreturn]] void Corrupt(const Place& where, std::string column, std::string description) {
  RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, column,
           std::string(where.file) + ": " + std::move(description));
}

[[noreturn]] void BadValue(const Place& where, const Field& field, const char* bytes,
                           std::string_view what) {
  std::string text(bytes, field.def.width);
  Corrupt(
      where, field.def.name,
      "record " + std::to_string(where.record) + ": \"" + text + "\" is not " + std::string(what));
}

[[noreturn]] void DoesNotFit(const Place& where, const Field& field, std::string description) {
  RaiseFor(ErrorKind::kArgument, where.operation, where.table, field.def.name,
           "record " + std::to_string(where.record) + ": " + std::move(description));
}

std::string Printable(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view Trim(const char* bytes, size_t width) {
  size_t begin = 0;
  size_t end = width;
  while (begin < end && bytes[begin] == ' ') ++begin;
  while (end > begin && bytes[end - 1] == ' ') --end;
  return std::string_view(bytes + begin, end - begin);
}

// A decimal text with an optional sign, as numeric columns store it.
bool ParseDouble(std::string_view text, double* out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out);
}

bool ParseWhole(std::string_view text, int64_t* out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

Value DecodeNumber(const Field& field, const char* bytes, const Place& where) {
  const int width = field.def.width;
  // The common case, blanks then digits of a whole column, parsed in one pass.
  if (field.def.kind == 'N' && field.def.decimals == 0) {
    int i = 0;
    while (i < width && bytes[i] == ' ') ++i;
    if (i == width) return Int(0);
    bool negative = false;
    if (bytes[i] == '-') {
      negative = true;
      ++i;
    }
    int digits_begin = i;
    uint64_t n = 0;
    while (i < width && bytes[i] >= '0' && bytes[i] <= '9' && i - digits_begin < 18) {
      n = n * 10 + uint64_t(bytes[i] - '0');
      ++i;
    }
    int digits_end = i;
    while (i < width && bytes[i] == ' ') ++i;
    if (i == width && digits_end > digits_begin) {
      return Int(negative ? -int64_t(n) : int64_t(n));
    }
  }
  std::string_view text = Trim(bytes, size_t(width));
  if (text.empty()) return BlankValue(field.def);
  if (field.def.kind == 'N' && field.def.decimals == 0 &&
      text.find('.') == std::string_view::npos) {
    int64_t n = 0;
    if (!ParseWhole(text, &n)) BadValue(where, field, bytes, "a whole number");
    return Int(n);
  }
  double d = 0;
  // Texts of more than 19 digits are read by the full parse, rounded once.
  if (!ParseDigits(bytes, width, &d) && !ParseDouble(text, &d)) {
    BadValue(where, field, bytes, "a number");
  }
  // Another program may have stored a fraction in a column without decimals: it is read as
  // the column holds numbers, rounded to a whole one as every store rounds.
  if (field.def.kind == 'N' && field.def.decimals == 0 && std::fabs(d) < 9.0e15) {
    ColumnFit fit = FitToColumn(field.def, Dec(d));
    if (fit.misfit.empty()) return fit.value;
  }
  return Dec(d);
}

Value DecodeDate(const Field& field, const char* bytes, const Place& where) {
  bool blank = true;
  bool zeros = true;
  for (int i = 0; i < 8; ++i) {
    blank = blank && (bytes[i] == ' ' || bytes[i] == '\0');
    zeros = zeros && bytes[i] == '0';
  }
  // Some writers store the empty date as zeros.
  if (blank || zeros) return Value::OfDate(Date());
  int parts[3] = {0, 0, 0};
  const int lengths[3] = {4, 2, 2};
  const char* p = bytes;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < lengths[k]; ++i, ++p) {
      if (*p < '0' || *p > '9') BadValue(where, field, bytes, "a date (YYYYMMDD)");
      parts[k] = parts[k] * 10 + (*p - '0');
    }
  }
  Date d = Date::FromYmd(parts[0], parts[1], parts[2]);
  if (d.empty()) BadValue(where, field, bytes, "a date (YYYYMMDD)");
  return Value::OfDate(d);
}

Value DecodeLogical(const Field& field, const char* bytes, const Place& where) {
  switch (bytes[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return Bool(true);
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    case ' ':
    case '?':
    case '\0':
      return Bool(false);
    default:
      BadValue(where, field, bytes, "a logical");
  }
}

std::string FormatNumber(const Field& field, const Value& value, const Place& where) {
  const ColumnDef& def = field.def;
  int decimals = def.kind == 'F' || def.decimals > 0 ? def.decimals : 0;
  // Rounded as every store rounds, so that the file holds what the others read back.
  std::string text = RoundedNumberText(value, decimals);
  if (text.empty()) DoesNotFit(where, field, "number " + Repr(value) + " is not finite");
  if (text.size() > size_t(def.width)) {
    DoesNotFit(where, field,
               "number " + text + " does not fit " + std::string(1, def.kind) + "(" +
                   std::to_string(def.width) + "," + std::to_string(def.decimals) + ")");
  }
  return std::string(size_t(def.width) - text.size(), ' ') + text;
}

}  // namespace

uint16_t HeaderLength(std::string_view first_bytes) { return Le16(first_bytes.data() + 8); }

uint32_t RecordCount(std::string_view count_bytes) { return Le32(count_bytes.data()); }

uint64_t CountedSize(std::string_view first_bytes) {
  const char* p = first_bytes.data();
  return uint64_t(Le16(p + 8)) + uint64_t(Le32(p + kCountAt)) * Le16(p + 10);
}

Layout ParseHeader(std::string header, uint64_t file_size, const Place& where,
                   TableCodePage& code_page) {
  if (file_size < kHeaderSize + 1 || header.size() < kHeaderSize + 1) {
    Corrupt(where, "", "truncated: " + std::to_string(file_size) + " bytes is no DBF header");
  }
  Layout layout;
  layout.version = uint8_t(header[0]);
  if (!KnownVersion(layout.version)) {
    Corrupt(where, "", "not a DBF table (version byte " + Printable(layout.version) + ")");
  }
  layout.language_driver = uint8_t(header[kCodePageAt]);
  layout.record_count = Le32(header.data() + kCountAt);
  layout.header_length = Le16(header.data() + 8);
  layout.record_length = Le16(header.data() + 10);
  if (layout.header_length < kHeaderSize + kDescriptorSize + 1) {
    Corrupt(where, "", "header length " + std::to_string(layout.header_length) + " is too short");
  }
  if (layout.header_length > file_size || header.size() < layout.header_length) {
    Corrupt(where, "",
            "header length " + std::to_string(layout.header_length) + " exceeds the file size " +
                std::to_string(file_size));
  }
  header.resize(layout.header_length);

  size_t at = kHeaderSize;
  NameIndex seen;
  size_t offset = 1;
  while (true) {
    if (at >= header.size()) {
      Corrupt(where, "", "the field descriptors have no terminator");
    }
    if (header[at] == kTerminator) break;
    if (at + kDescriptorSize > header.size()) {
      Corrupt(where, "", "the field descriptors run past the header length");
    }
    const char* d = header.data() + at;
    size_t name_length = 0;
    while (name_length < 11 && d[name_length] != '\0') ++name_length;
    std::string name(d, name_length);
    size_t number = (at - kHeaderSize) / kDescriptorSize + 1;
    bool name_ok = !name.empty();
    bool ascii = true;
    for (char c : name) {
      // Bytes outside ASCII are letters of the table's code page.
      if (uint8_t(c) >= 0x80) {
        ascii = false;
      } else {
        name_ok = name_ok && NameChar(c);
      }
    }
    if (!name_ok) {
      std::string shown;
      for (char c : name) shown += NameChar(c) ? std::string(1, c) : Printable(uint8_t(c));
      Corrupt(
          where, "",
          "field descriptor " + std::to_string(number) + " has no valid name (\"" + shown + "\")");
    }
    if (!ascii) name = code_page.For(layout.language_driver, where).Name(name, number, where);
    uint8_t kind = uint8_t(d[11]);
    if (kind < 0x21 || kind > 0x7E) {
      Corrupt(where, name, "field descriptor has an invalid kind " + Printable(kind));
    }
    int width = uint8_t(d[16]);
    int decimals = uint8_t(d[17]);
    if (kind == 'C') {
      // Character columns wider than 255 keep the high byte of the width in place of the
      // decimals.
      width |= decimals << 8;
      decimals = 0;
    }
    if (width == 0) Corrupt(where, name, "field descriptor has width 0");
    if ((kind == 'N' || kind == 'F') && decimals > 0 && decimals + 2 > width) {
      Corrupt(where, name,
              "field descriptor N(" + std::to_string(width) + "," + std::to_string(decimals) +
                  ") has more decimals than its width holds");
    }
    if (kind == 'D' && width != 8) {
      Corrupt(where, name, "date field of width " + std::to_string(width));
    }
    if (kind == 'L' && width != 1) {
      Corrupt(where, name, "logical field of width " + std::to_string(width));
    }
    if (!seen.emplace(name, int(layout.fields.size())).second) {
      Corrupt(where, name, "column appears twice");
    }
    Field f;
    f.def = ColumnDef{name, char(kind), width, decimals};
    f.offset = offset;
    offset += size_t(width);
    layout.fields.push_back(std::move(f));
    at += kDescriptorSize;
  }
  layout.terminator_at = at;
  if (layout.fields.empty()) Corrupt(where, "", "the table has no columns");
  if (offset != layout.record_length) {
    Corrupt(where, "",
            "record length " + std::to_string(layout.record_length) +
                " disagrees with the columns, which take " + std::to_string(offset) + " bytes");
  }
  if (CountedSize(header) > file_size) {
    Corrupt(where, "",
            "the header counts " + std::to_string(layout.record_count) + " records of " +
                std::to_string(layout.record_length) + " bytes, but the file has only " +
                std::to_string(file_size) + " bytes");
  }
  layout.header = std::move(header);
  return layout;
}

std::string DateBytes(time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  std::string out(3, '\0');
  out[0] = char(t.tm_year % 256);  // years since 1900, as dBase keeps them
  out[1] = char(t.tm_mon + 1);
  out[2] = char(t.tm_mday);
  return out;
}

std::string CountBytes(uint32_t count) {
  std::string out(4, '\0');
  PutLe32(out.data(), count);
  return out;
}

namespace {

Layout Build(uint8_t version, std::string first, const std::vector<ColumnDef>& columns,
             const std::vector<std::string>* old_descriptors, std::string_view tail, uint32_t count,
             time_t now) {
  Layout layout;
  layout.version = version;
  layout.record_count = count;
  std::string header = std::move(first);
  header.resize(kHeaderSize, '\0');
  header[0] = char(version);
  header.replace(kDateAt, 3, DateBytes(now));
  header.replace(kCountAt, 4, CountBytes(count));
  size_t offset = 1;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef& c = columns[i];
    std::string d = old_descriptors && i < old_descriptors->size() && !(*old_descriptors)[i].empty()
                        ? (*old_descriptors)[i]
                        : std::string(kDescriptorSize, '\0');
    // A name outside ASCII is a kept column's, read from the table's code page: its
    // descriptor keeps the name as stored.
    const bool ascii =
        std::all_of(c.name.begin(), c.name.end(), [](char ch) { return uint8_t(ch) < 0x80; });
    if (ascii) {
      std::memset(d.data(), 0, 11);
      std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), 10));
    }
    d[11] = c.kind;
    if (c.kind == 'C') {
      d[16] = char(c.width & 0xFF);
      d[17] = char(c.width >> 8);
    } else {
      d[16] = char(c.width);
      d[17] = char(c.decimals);
    }
    // Visual FoxPro keeps each field's displacement in the record.
    if (VisualFoxPro(version)) PutLe32(d.data() + 12, uint32_t(offset));
    header += d;
    layout.fields.push_back(Field{c, offset});
    offset += size_t(c.width);
  }
  layout.terminator_at = header.size();
  header += kTerminator;
  header += tail;
  layout.header_length = uint16_t(header.size());
  layout.record_length = uint16_t(offset);
  PutLe16(header.data() + 8, layout.header_length);
  PutLe16(header.data() + 10, layout.record_length);
  layout.header = std::move(header);
  return layout;
}

}  // namespace

Layout NewLayout(const std::vector<ColumnDef>& columns, time_t now) {
  std::string first(kHeaderSize, '\0');
  first[kCodePageAt] = char(kCodePage852);
  return Build(kVersionDbase3, std::move(first), columns, nullptr, "", 0, now);
}

Layout Relayout(const Layout& old, const std::vector<ColumnDef>& columns, uint32_t count,
                time_t now) {
  // Descriptors of kept columns keep their reserved bytes (work-area ids, flags).
  std::vector<std::string> descriptors;
  for (const ColumnDef& c : columns) {
    std::string d;
    for (size_t i = 0; i < old.fields.size(); ++i) {
      if (EqualsIgnoreCase(old.fields[i].def.name, c.name)) {
        d = old.header.substr(kHeaderSize + i * kDescriptorSize, kDescriptorSize);
      }
    }
    descriptors.push_back(std::move(d));
  }
  std::string_view tail(old.header);
  tail.remove_prefix(old.terminator_at + 1);
  return Build(old.version, old.header.substr(0, kHeaderSize), columns, &descriptors, tail, count,
               now);
}

Value Decode(const Field& field, const char* bytes, const Place& where) {
  switch (field.def.kind) {
    case 'N':
    case 'F':
      return DecodeNumber(field, bytes, where);
    case 'L':
      return DecodeLogical(field, bytes, where);
    case 'D':
      return DecodeDate(field, bytes, where);
    default:
      // Character columns, and memo pointers and the like as their raw text.
      return Str(std::string(bytes, size_t(field.def.width)));
  }
}

void Encode(const Field& field, const Value& given, char* out, const Place& where) {
  const ColumnDef& def = field.def;
  const size_t width = size_t(def.width);
  // Every store refuses the same values, in the same words.
  ColumnFit fit = FitToColumn(def, given);
  if (!fit.misfit.empty()) DoesNotFit(where, field, fit.misfit);
  const Value& value = given.IsNil() ? given : fit.value;
  switch (def.kind) {
    case 'C':
      break;
    case 'N':
    case 'F':
    case 'L':
    case 'D':
      break;
    default:
      // Memo pointers and other kinds are not ours to change.
      DoesNotFit(where, field,
                 "columns of kind " + std::string(1, def.kind) + " are read-only here");
  }
  if (value.IsNil()) {
    std::memset(out, ' ', width);
    return;
  }
  switch (def.kind) {
    case 'C': {
      const std::string& s = value.AsString();  // without trailing blanks, within the width
      std::memcpy(out, s.data(), s.size());
      std::memset(out + s.size(), ' ', width - s.size());
      return;
    }
    case 'N':
    case 'F': {
      std::string text = FormatNumber(field, value, where);
      std::memcpy(out, text.data(), width);
      return;
    }
    case 'L':
      out[0] = value.AsLogical() ? 'T' : 'F';
      return;
    case 'D': {
      Date d = value.AsDate();
      std::string text = d.ToCompact();
      if (text.size() != 8 || (!d.empty() && (d.year() < 1 || d.year() > 9999))) {
        DoesNotFit(where, field, "date " + Repr(value) + " does not fit YYYYMMDD");
      }
      std::memcpy(out, text.data(), 8);
      return;
    }
  }
}

}  // namespace fl::host::dbf
