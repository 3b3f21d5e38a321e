// The DBF file format: the 32-byte header, the field descriptors and the record codec.
// Internal to the DBF host.
//
// Dialects. dBase III and IV, FoxBASE and FoxPro tables share one header and 32-byte field
// descriptors. Visual FoxPro adds binary kinds and a hidden system field, _NullFlags, whose
// bits mark the nulls of nullable fields and the V and Q values shorter than their field.
// dBase 7 keeps 68 header bytes before 48-byte descriptors, and its own binary forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/value.h"
#include "firma/host/columns.h"

namespace fl::host::dbf {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kDescriptorSize = 32;
inline constexpr size_t kDbase7DescriptorsAt = 68;
inline constexpr size_t kDbase7DescriptorSize = 48;
inline constexpr char kTerminator = 0x0D;
inline constexpr char kEndOfFile = 0x1A;
inline constexpr char kDeletedFlag = '*';
inline constexpr uint8_t kVersionDbase3 = 0x03;
inline constexpr uint8_t kCodePage852 = 0x64;
// Offsets in the header.
inline constexpr size_t kDateAt = 1;
inline constexpr size_t kCountAt = 4;
inline constexpr size_t kCodePageAt = 29;

class TableCodePage;
// How a table's field bytes are read, from its version byte.
enum class Dialect : uint8_t { kDbase, kVisualFoxPro, kDbase7 };

// The flags of a Visual FoxPro field descriptor (its byte 18).
inline constexpr uint8_t kSystemField = 0x01;
inline constexpr uint8_t kNullableField = 0x02;
inline constexpr uint8_t kAutoincrementField = 0x08;

struct Field {
  ColumnDef def;
  size_t offset = 0;  // from the start of the record, the deletion flag being byte 0
  Dialect dialect = Dialect::kDbase;
  uint8_t flags = 0;      // the Visual FoxPro descriptor flags; 0 in other dialects
  bool system = false;    // a field of the table's own (_NullFlags), no column of the library's
  bool numbered = false;  // an autoincrement field, which the table numbers itself
  // The bits of the _NullFlags field that mark a null and a V or Q value shorter than the
  // field: each the offset of its byte in the record and its mask, a mask of 0 for none.
  size_t null_at = 0;
  uint8_t null_mask = 0;
  size_t length_at = 0;
  uint8_t length_mask = 0;
  // C, N or F when the field's bytes alone hold its value as text; 0 for any other field. The
  // cursor reads these at once.
  char plain = 0;
};

struct Layout {
  uint8_t version = kVersionDbase3;
  uint8_t language_driver = kCodePage852;  // the header's code page byte
  Dialect dialect = Dialect::kDbase;
  // Where the field descriptors begin, and the bytes each one takes.
  size_t descriptors_at = kHeaderSize;
  size_t descriptor_size = kDescriptorSize;
  uint32_t record_count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  // Every field, in record order, the system fields among them.
  std::vector<Field> fields;
  // The header bytes as read (or built): descriptors included, up to header_length.
  std::string header;
  // Position of the descriptor terminator in `header`.
  size_t terminator_at = 0;

  uint64_t RecordOffset(int64_t record) const {
    return header_length + uint64_t(record - 1) * record_length;
  }
};

// Where a value is read or written, for messages.
struct Place {
  std::string_view operation;
  std::string_view table;
  std::string_view file;
  int64_t record = 0;
};

// The header_length of a header whose first 32 bytes are given.
uint16_t HeaderLength(std::string_view first_bytes);
uint32_t RecordCount(std::string_view count_bytes);
// The bytes a file must hold for the header whose first 32 bytes are given: the header and
// every record it counts.
uint64_t CountedSize(std::string_view first_bytes);

// Checks the header bytes against each other and against the size of the file; raises an
// error of kind corrupt naming the file when they disagree or hold garbage. A field name
// with bytes outside ASCII is read in the table's code page (`code_page`, asked only then).
Layout ParseHeader(std::string header, uint64_t file_size, const Place& where,
                   TableCodePage& code_page);

// The bytes of a blank record: the deletion flag and each field's blank bytes, a V or Q field
// marked as holding nothing.
std::string BlankRecord(const Layout& layout);
// Writes the field's blank bytes into `out` (the field's width): blanks for the kinds kept as
// text, zeros for the binary ones.
void BlankBytes(const Field& field, char* out);

// The header of a new table with the columns: version 0x03, code page 852, no records.
Layout NewLayout(const std::vector<ColumnDef>& columns, time_t now);
// The layout with other columns: the old header's version, code page and bytes after the
// terminator are kept, and so are the stored names of kept columns; the record count is
// `count`.
Layout Relayout(const Layout& old, const std::vector<ColumnDef>& columns, uint32_t count,
                time_t now);
// The three date bytes (YY MM DD) of the day.
std::string DateBytes(time_t now);
std::string CountBytes(uint32_t count);

// Ten to the powers 0 to 19, each exact in a double.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                          1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                          1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// The number a numeric field's bytes hold when they are blanks, an optional sign, at most 19
// digits with at most one point among them, and blanks: the digits as a whole number divided
// by ten to the power of the digits after the point, so that every reader that divides the
// digits gets the same bits. False for any other text (blank, longer, or not a number), which
// Decode reads or refuses.
inline bool ParseDigits(const char* bytes, int width, double* out) {
  int i = 0;
  while (i < width && bytes[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (bytes[i] == '-' || bytes[i] == '+')) {
    negative = bytes[i] == '-';
    ++i;
  }
  uint64_t digits = 0;
  int count = 0;
  int point = -1;
  for (; i < width; ++i) {
    const unsigned digit = unsigned(uint8_t(bytes[i])) - '0';
    if (digit <= 9) {
      digits = digits * 10 + digit;
      ++count;
    } else if (bytes[i] == '.' && point < 0) {
      point = count;
    } else {
      break;
    }
  }
  while (i < width && bytes[i] == ' ') ++i;
  if (i != width || count == 0 || count > 19) return false;
  const double value = double(digits) / kPowersOfTen[point < 0 ? 0 : count - point];
  *out = negative ? -value : value;
  return true;
}

// The value the field's bytes hold. Raises an error of kind corrupt naming file, column and
// record for bytes that are not of the column's kind, and of kind runtime naming the column
// and its kind for a kind this program does not read (a memo, a kind of another program).
Value Decode(const Field& field, const char* bytes, const Place& where);
// The value the field holds in the record: nil for a null, a V or Q value as long as the
// record says, any other as Decode gives it.
Value Read(const Field& field, const char* record, const Place& where);
// Writes the value into `out` (the field's width). Raises an error of kind argument naming
// table, column and record when the value is of another kind or does not fit, or the column is
// of a kind not written here; `out` is then unchanged. A null the record marks for the field
// is the caller's to clear (ClearNull).
void Encode(const Field& field, const Value& value, char* out, const Place& where);
// Marks the field as not null in the record (a value was written to it).
inline void ClearNull(const Field& field, char* record) {
  record[field.null_at] = char(uint8_t(record[field.null_at]) & ~field.null_mask);
}

}  // namespace fl::host::dbf
