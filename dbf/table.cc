// The table engine's own interface over one table file: the DBF host's backend, opened on the
// table's directory, and its cursor over the table; texts turned to the caller's form at
// this edge.
//
//   PlaceOf, IsAscii,      the table's file and directory; the text helpers of the reads
//   WithoutPadding
//   Table::State           the backend and cursor, the columns in the caller's form, the
//                          name looked up last, the checks that raise
//   Table::Open            the path in code page 852, the backend and its cursor
//   Table::Get             texts straight from the record's bytes where they are code page
//                          852, everything else through the cursor
//   Table::Lock ... Append writes under the engine's locks, UTF-8 texts made code page 852
#include "firma/dbf/table.h"

#include <stdlib.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <optional>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/dbf/dbf_cursor.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/env/cp852_env.h"
#include "firma/host/paths/path_rules.h"
#include "firma/host/store_errors.h"

namespace fl::dbf {

namespace engine = host::dbf;
using host::RaiseAmbiguousColumn;
using host::RaiseFor;

// The engine's code pages are these, in the same order.
static_assert(int(CodePage::k852) == int(engine::CodePage::k852));
static_assert(int(CodePage::k1250) == int(engine::CodePage::k1250));
static_assert(int(CodePage::kMazovia) == int(engine::CodePage::kMazovia));
static_assert(int(CodePage::k437) == int(engine::CodePage::k437));
static_assert(int(CodePage::k850) == int(engine::CodePage::k850));
static_assert(int(CodePage::k866) == int(engine::CodePage::k866));
static_assert(int(CodePage::k1252) == int(engine::CodePage::k1252));
static_assert(int(CodePage::kUtf8) == int(engine::CodePage::kUtf8));

namespace {

constexpr std::string_view kOpen = "OTWORZZBIOR";
constexpr std::string_view kExtension = ".dbf";

// The table's file and the directory it lies in, both native paths in code page 852.
struct Place {
  std::string dir;
  std::string file;  // the path without the extension, inside `dir`
  std::string name;  // the file's name without the extension
};

// A link is followed to the table it names, so that the table's directory (where its memo
// file and .cpg lie, and to which the engine confines them) is the real one.
Place PlaceOf(host::Env& os, std::string path) {
  if (path.size() < kExtension.size() ||
      !EqualsIgnoreCase(std::string_view(path).substr(path.size() - kExtension.size()),
                        kExtension)) {
    path += kExtension;
  }
  std::string canonical;
  if (os.Canonical(path, &canonical) == 0) path = std::move(canonical);
  // The last separator of the system's paths ("\" and "/" on Windows); a directory that is a
  // root keeps its separator ("/", "C:\").
  constexpr host::paths::PathStyle kStyle = host::paths::kNativePathStyle;
  size_t slash = std::string::npos;
  for (size_t i = path.size(); i-- > 0;) {
    if (host::paths::IsSeparator(kStyle, path[i])) {
      slash = i;
      break;
    }
  }
  Place place;
  place.dir = slash == std::string::npos
                  ? "."
                  : host::paths::TrimSeparators(kStyle, path.substr(0, slash + 1));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  name.resize(name.size() - kExtension.size());
  if (name.empty()) {
    RaiseFor(ErrorKind::kArgument, kOpen, "", "", path + ": names no table file");
  }
  // A path, never a bare name: the engine would look for a bare USTAW in a data set's Tabele.
  place.file = host::paths::Join(kStyle, place.dir, name);
  place.name = name;
  return place;
}

// True when no byte is above 0x7F; eight bytes at a time, the last eight overlapping those
// before them.
inline bool IsAscii(std::string_view text) {
  constexpr uint64_t kUpperBits = 0x8080808080808080ULL;
  const char* p = text.data();
  const size_t n = text.size();
  if (n < 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return (word & kUpperBits) == 0;
  }
  uint64_t any = 0;
  uint64_t word;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  std::memcpy(&word, p + n - 8, 8);
  return ((any | word) & kUpperBits) == 0;
}

// The text without the blanks after it, eight at a time: a column's padding is often most of
// its width.
inline std::string_view WithoutPadding(std::string_view text) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  size_t end = text.size();
  uint64_t word;
  while (end >= 8) {
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word != kBlanks) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

}  // namespace

std::string_view CodePageName(CodePage page) {
  return engine::CodePageName(static_cast<engine::CodePage>(page));
}

struct Table::State {
  // The backend outlives its cursor, which reads through its data set.
  std::unique_ptr<host::Backend> backend;
  std::unique_ptr<host::Cursor> owner;
  engine::TableCursor* cursor = nullptr;  // the owner's
  bool utf8 = true;
  bool write = false;
  std::chrono::milliseconds lock_wait{};
  std::string name;
  std::vector<Column> columns;
  // By column: a C column, whose texts are padded to its width (one byte each, not bits).
  std::vector<char> padded;
  // The name looked up last, as the caller gave it: a scan reads by the same name record
  // after record.
  std::string last_name;
  int last_index = -1;

  // The caller's form of a library text.
  std::string Shown(std::string_view cp852) const {
    return utf8 ? Cp852ToUtf8(cp852) : std::string(cp852);
  }
  // The library's text of a text the caller gave; nothing when code page 852 cannot hold it,
  // and `misfit` then says why.
  std::optional<std::string> Library(std::string_view given, std::string* misfit) const {
    if (!utf8) return std::string(given);
    Cp852Conversion c = ConvertUtf8ToCp852(given);
    if (!c.misfit) return std::move(c.text);
    if (misfit != nullptr) *misfit = c.misfit->DescribeInCp852();
    return std::nullopt;
  }

  // The column's position; -1 when there is none, kAmbiguousColumn when several share it.
  int Find(std::string_view name) const {
    std::optional<std::string> library = Library(name, nullptr);
    return library ? cursor->ColumnIndex(*library) : -1;
  }

  int Index(std::string_view name, std::string_view operation) {
    if (last_index >= 0 && SameBytes(last_name, name)) return last_index;
    const int index = Find(name);
    if (index < 0) {
      const std::string column = utf8 ? Utf8ToCp852(name) : std::string(name);
      if (index == host::kAmbiguousColumn) {
        RaiseAmbiguousColumn(operation, owner->table(), column, owner->columns());
      }
      RaiseFor(ErrorKind::kNotFound, operation, owner->table(), column,
               "table " + owner->table() + " has no column " + column);
    }
    last_name.assign(name);
    last_index = index;
    return index;
  }

  void CheckPosition(int column, std::string_view operation) const {
    if (size_t(column) < columns.size()) [[likely]] {
      return;
    }
    RaisePosition(column, operation);
  }
  [[noreturn, gnu::noinline]] void RaisePosition(int column, std::string_view operation) const {
    RaiseFor(ErrorKind::kArgument, operation, owner->table(), "",
             "no column at position " + std::to_string(column) + ": table " + owner->table() +
                 " has " + std::to_string(columns.size()) + " columns, counted from 0");
  }

  void CheckWritable(std::string_view operation) const {
    if (write) return;
    RaiseFor(ErrorKind::kRuntime, operation, owner->table(), "",
             "the table is open for reading only (TableOptions::write)");
  }

  // A text in the caller's form, turned to UTF-8 where asked. ASCII, most of any text, is its
  // own UTF-8 and is only copied.
  Value Text(std::string_view cp852) const {
    if (!utf8 || IsAscii(cp852)) return Value::String(std::string(cp852));
    return Value::String(Cp852ToUtf8(cp852));
  }
};

Table::Table(std::unique_ptr<State> state) : state_(std::move(state)) {}
Table::~Table() = default;

std::unique_ptr<Table> Table::Open(std::string_view path, const TableOptions& options) {
  auto state = std::make_unique<State>();
  state->utf8 = options.texts == Texts::kUtf8;
  state->write = options.write;
  state->lock_wait = options.lock_wait;
  std::string misfit;
  std::optional<std::string> native = state->Library(path, &misfit);
  if (!native) RaiseFor(ErrorKind::kArgument, kOpen, "", "", Utf8ToCp852(path) + ": " + misfit);
  if (native->empty()) RaiseFor(ErrorKind::kArgument, kOpen, "", "", "no table file named");
  // Paths are the library's texts here, as in the engine's messages, and the system's UTF-8
  // at its calls.
  host::Env& os = host::Cp852Env();
  Place place = PlaceOf(os, *native);
  std::string canonical;
  if (int err = os.Canonical(place.dir, &canonical); err != 0) {
    Raise(engine::PosixError(kOpen, ToUpperAscii(place.name), *native,
                             "the table's directory cannot be reached", err));
  }
  state->backend = engine::NewDbfBackend({.root = place.dir,
                                          .data_dir = place.dir,
                                          .lock_wait = options.lock_wait,
                                          .create_year_tables = false,
                                          .read_only = !options.write,
                                          .unmarked = engine::CodePage(options.unmarked),
                                          .os = &os});
  host::Opened opened = state->backend->Open(place.file);
  if (!opened.cursor) Raise(std::move(opened.absent));
  state->owner = std::move(opened.cursor);
  state->cursor = dynamic_cast<engine::TableCursor*>(state->owner.get());
  assert(state->cursor != nullptr);
  if (options.write && !state->cursor->writable()) {
    RaiseFor(ErrorKind::kIo, kOpen, state->owner->table(), "",
             place.file + kExtension.data() + ": the table could be opened for reading only");
  }
  state->name = state->Shown(state->owner->table());
  for (const host::ColumnDef& c : state->owner->columns()) {
    state->columns.push_back({state->Shown(c.name), c.kind, c.width, c.decimals});
    state->padded.push_back(c.kind == 'C');
  }
  return std::unique_ptr<Table>(new Table(std::move(state)));
}

const std::string& Table::name() const { return state_->name; }
const std::vector<Column>& Table::columns() const { return state_->columns; }
bool Table::writable() const { return state_->write; }

int Table::ColumnIndex(std::string_view name) const {
  const int index = state_->Find(name);
  if (index == host::kAmbiguousColumn) {
    const std::string column = state_->utf8 ? Utf8ToCp852(name) : std::string(name);
    RaiseAmbiguousColumn("FIELDPOS", state_->owner->table(), column, state_->owner->columns());
  }
  return index;
}

CodePage Table::code_page() { return CodePage(state_->cursor->TextCodePage()); }

bool Table::Eof() { return state_->cursor->Eof(); }
void Table::Skip() { state_->cursor->Skip(); }
int64_t Table::RecordNumber() { return state_->cursor->RecordNumber(); }

Value Table::Get(int column) {
  State& s = *state_;
  s.CheckPosition(column, "FIELD");
  const bool padded = s.padded[size_t(column)];
  // Most reads of texts: a C text of a code page 852 table, straight from the record's bytes.
  if (padded) {
    if (std::optional<std::string_view> stored = s.cursor->StoredText(column)) {
      return s.Text(WithoutPadding(*stored));
    }
  }
  Value value = s.cursor->Get(column);
  if (!value.IsString()) return value;
  std::string_view text = value.AsString();
  if (padded) text = WithoutPadding(text);
  if (!s.utf8 && text.size() == value.AsString().size()) return value;
  return s.Text(text);
}

Value Table::Get(std::string_view column) { return Get(state_->Index(column, "FIELD")); }

bool Table::Lock() {
  state_->CheckWritable("RECLOCK");
  return state_->cursor->Lock();
}

void Table::LockWait() {
  state_->CheckWritable("FORCERECLOCK");
  state_->cursor->LockWait(state_->lock_wait);
}

void Table::Put(int column, const Value& value) {
  State& s = *state_;
  s.CheckWritable("REPLACE");
  s.CheckPosition(column, "REPLACE");
  if (!s.utf8 || !value.IsString()) {
    s.cursor->Put(column, value);
    return;
  }
  std::string misfit;
  std::optional<std::string> text = s.Library(value.AsString(), &misfit);
  if (!text) {
    const int64_t record = s.cursor->RecordNumber();
    // As a value the engine refuses: a record being appended is withdrawn, so that no blank
    // record is left behind.
    s.cursor->WithdrawAppended();
    RaiseFor(ErrorKind::kArgument, "REPLACE", s.owner->table(),
             s.owner->columns()[size_t(column)].name,
             "record " + std::to_string(record) + ": " + misfit);
  }
  s.cursor->Put(column, Value::String(std::move(*text)));
}

void Table::Put(std::string_view column, const Value& value) {
  state_->CheckWritable("REPLACE");
  Put(state_->Index(column, "REPLACE"), value);
}

void Table::Unlock() { state_->cursor->Unlock(); }

void Table::Append() {
  state_->CheckWritable("RECAPPEND");
  state_->cursor->Append();
}

}  // namespace fl::dbf
