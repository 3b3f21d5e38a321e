// The DBF host next to hand-written file access over the same file, each pair measured in
// turn in every iteration of one benchmark, so that the ratio is taken in one run:
//   - ColumnScan: 1M records of 255 bytes, one N(10,2) column summed through the ordinary
//     operations (OTWORZZBIOR, EOF, FIELDGET, DBSKIP) next to a fixed-offset loop over the
//     same file, read both in 64 KB pread blocks and through mmap (the faster is the
//     baseline). Both loops parse a decimal as its digits divided by a power of ten and must
//     reach the same sum to the bit; the benchmark stops when they do not.
//   - Append: RECAPPEND, five columns written, RECUNLOCK, next to a hand-written append of
//     the same record (pwrite of the record, then pwrite of the header's date and count),
//     bare and with the append lock and the count read as a second appender would need.
//   - Lookup: the two-argument XQL on a 100,000-row MAGAZYN table, next to a hand-written
//     scan of the same file comparing the key bytes; and IndexAtOpen: the lookup next to
//     building an in-memory index of the table by hand (what an index per open table would
//     cost at every open).
// One file per table, written once by the same code for both sides.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/memory/memory_host.h"

namespace fl {
namespace {

using Clock = std::chrono::steady_clock;

// The seconds one call of `f` takes.
template <typename F>
double SecondsOf(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t Le(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

void PutLe(char* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

struct Column {
  const char* name;
  char kind;
  int width;
  int decimals;
};

// A dBase III header for the columns and `count` records.
std::string Header(const std::vector<Column>& columns, uint32_t count) {
  int record = 1;
  for (const Column& c : columns) record += c.width;
  std::string h(32 + 32 * columns.size() + 1, '\0');
  h[0] = 0x03;
  h[1] = 124;
  h[2] = 1;
  h[3] = 15;
  PutLe(&h[4], count, 4);
  PutLe(&h[8], uint32_t(h.size()), 2);
  PutLe(&h[10], uint32_t(record), 2);
  h[29] = 0x64;
  for (size_t i = 0; i < columns.size(); ++i) {
    char* d = &h[32 + 32 * i];
    std::strncpy(d, columns[i].name, 10);
    d[11] = columns[i].kind;
    d[16] = char(columns[i].width);
    d[17] = char(columns[i].decimals);
  }
  h.back() = 0x0D;
  return h;
}

// Writes the table with buffered writes: header, records, end-of-file mark.
template <typename MakeRecord>
void WriteTable(const std::string& path, const std::vector<Column>& columns, uint32_t count,
                MakeRecord make) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::string header = Header(columns, count);
  std::fwrite(header.data(), 1, header.size(), f);
  std::string record;
  for (uint32_t i = 0; i < count; ++i) {
    make(i, &record);
    std::fwrite(record.data(), 1, record.size(), f);
  }
  std::fputc(0x1A, f);
  if (std::fclose(f) != 0) std::abort();
}

void Pad(std::string* out, const std::string& text, size_t width) {
  out->append(text, 0, std::min(text.size(), width));
  if (text.size() < width) out->append(width - text.size(), ' ');
}

// ---- The data set ----

class DataSet {
 public:
  DataSet() {
    char pattern[] = "/tmp/firma-dbf-near-raw-XXXXXX";
    root_ = ::mkdtemp(pattern);
    year_ = root_ + "/2024";
    std::filesystem::create_directories(year_);
    host::dbf::DbfOptions o;
    o.root = root_;
    o.data_dir = year_;
    backend_ = host::dbf::NewDbfBackend(o);
    host_ = host::MemoryHost::New(nullptr, backend_.get());
  }
  ~DataSet() {
    host_.reset();
    backend_.reset();
    std::filesystem::remove_all(root_);
  }
  host::Host& host() { return *host_; }
  std::string Path(const char* table) const { return year_ + "/" + table + ".dbf"; }

 private:
  std::string root_, year_;
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

DataSet& Set() {
  static DataSet set;
  return set;
}

// ---- Column scan ----

constexpr uint32_t kScanRecords = 1'000'000;
const std::vector<Column> kScanColumns = {
    {"NAZWA", 'C', 120, 0}, {"KWOTA", 'N', 10, 2}, {"OPIS", 'C', 124, 0}};

// Amounts of every shape a column N(10,2) holds: negative, below one, at the width.
std::string Amount(uint32_t i) {
  int64_t cents = int64_t((uint64_t(i) * 2654435761u) % 1'000'000'000u);
  if (i % 7 == 3) cents = -(cents % 100'000'000);
  if (i % 11 == 5) cents %= 100;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>(std::llabs(cents) / 100),
                static_cast<long long>(std::llabs(cents) % 100));
  std::string s(text);
  return std::string(10 - s.size(), ' ') + s;
}

const std::string& ScanTable() {
  static const std::string path = [] {
    std::string p = Set().Path("KWOTY");
    WriteTable(p, kScanColumns, kScanRecords, [](uint32_t i, std::string* r) {
      r->assign(i % 1000 == 999 ? "*" : " ");  // a few deleted records
      Pad(r, "Kontrahent " + std::to_string(i), 120);
      r->append(Amount(i));
      Pad(r, "Opis operacji", 124);
    });
    return p;
  }();
  return path;
}

constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// The hand-written parse: blanks, an optional sign, digits with one point; the digits divided
// by ten to the power of the digits after the point.
double ParseAmount(const char* p, size_t width) {
  size_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  bool negative = i < width && p[i] == '-';
  if (negative) ++i;
  uint64_t digits = 0;
  int scale = -1;
  for (; i < width; ++i) {
    if (p[i] == '.') {
      scale = 0;
      continue;
    }
    digits = digits * 10 + uint64_t(p[i] - '0');
    if (scale >= 0) ++scale;
  }
  double v = double(digits) / kPowersOfTen[scale < 0 ? 0 : scale];
  return negative ? -v : v;
}

struct Fixed {
  uint32_t count, header, length;
  size_t offset = 1, width = 0;
};

Fixed Describe(const char* head, const char* column) {
  Fixed f{Le(head + 4, 4), Le(head + 8, 2), Le(head + 10, 2)};
  for (const char* d = head + 32; *d != 0x0D; d += 32) {
    if (std::strncmp(d, column, 11) == 0) {
      f.width = uint8_t(d[16]);
      break;
    }
    f.offset += uint8_t(d[16]);
  }
  return f;
}

double ScanEngine(host::Host& h) {
  h.OTWORZZBIOR("KWOTY");
  const int position = h.FIELDPOS("KWOTA");
  double sum = 0;
  while (!h.Eof()) {
    sum += h.FIELDGET(position).AsNumber();
    h.DBSKIP();
  }
  h.ZAMKNIJZBIOR();
  return sum;
}

double ScanMapped(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  size_t size = size_t(::lseek(fd, 0, SEEK_END));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const char* base = static_cast<const char*>(map);
  Fixed f = Describe(base, "KWOTA");
  double sum = 0;
  for (uint32_t r = 0; r < f.count; ++r) {
    const char* rec = base + f.header + size_t(r) * f.length;
    if (rec[0] != '*') sum += ParseAmount(rec + f.offset, f.width);
  }
  ::munmap(map, size);
  return sum;
}

// Visits each live record of the file in 64 KB blocks read with pread, with its number
// counted from 1, until `visit` answers false.
template <typename Visit>
void ForEachLiveRecord(int fd, const Fixed& f, Visit visit) {
  const uint32_t per_block = 64 * 1024 / f.length;
  std::vector<char> block(size_t(per_block) * f.length);
  for (uint32_t first = 0; first < f.count; first += per_block) {
    uint32_t n = std::min(per_block, f.count - first);
    off_t at = off_t(f.header) + off_t(first) * f.length;
    if (::pread(fd, block.data(), size_t(n) * f.length, at) != ssize_t(n) * f.length) {
      std::abort();
    }
    for (uint32_t r = 0; r < n; ++r) {
      const char* rec = block.data() + size_t(r) * f.length;
      if (rec[0] != '*' && !visit(rec, first + r + 1)) return;
    }
  }
}

double ScanBlocks(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> head(64 * 1024);
  if (::pread(fd, head.data(), head.size(), 0) < 32) std::abort();
  Fixed f = Describe(head.data(), "KWOTA");
  double sum = 0;
  ForEachLiveRecord(fd, f, [&](const char* rec, uint32_t) {
    sum += ParseAmount(rec + f.offset, f.width);
    return true;
  });
  ::close(fd);
  return sum;
}

void SameSum(double engine, double raw) {
  if (std::memcmp(&engine, &raw, sizeof engine) != 0) {
    std::fprintf(stderr, "the engine's sum %.17g differs from the raw sum %.17g\n", engine, raw);
    std::abort();
  }
}

void BM_ColumnScan(benchmark::State& state) {
  const std::string& path = ScanTable();
  host::Host& h = Set().host();
  SameSum(ScanEngine(h), ScanBlocks(path));
  SameSum(ScanEngine(h), ScanMapped(path));
  double engine = 0, blocks = 0, mapped = 0;
  for (auto _ : state) {
    engine += SecondsOf([&] { benchmark::DoNotOptimize(ScanEngine(h)); });
    blocks += SecondsOf([&] { benchmark::DoNotOptimize(ScanBlocks(path)); });
    mapped += SecondsOf([&] { benchmark::DoNotOptimize(ScanMapped(path)); });
  }
  const double n = double(state.iterations());
  state.counters["engine_ms"] = 1e3 * engine / n;
  state.counters["pread_ms"] = 1e3 * blocks / n;
  state.counters["mmap_ms"] = 1e3 * mapped / n;
  state.counters["ratio"] = engine / std::min(blocks, mapped);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScanRecords) * 255);
}

// ---- Append ----

constexpr int kAppends = 10'000;
const std::vector<Column> kWpisy = {{"DATA", 'D', 8, 0},
                                    {"NUMER", 'C', 20, 0},
                                    {"OPIS", 'C', 60, 0},
                                    {"KWOTA", 'N', 12, 2},
                                    {"REJESTR", 'N', 2, 0}};

// The record both sides append: the date, the number, the text and the two amounts.
std::string AppendedRecord(int i) {
  std::string r = " 20240115";
  Pad(&r, "FV/" + std::to_string(i) + "/2024", 20);
  Pad(&r, "Sprzedaz towaru", 60);
  char text[32];
  std::snprintf(text, sizeof text, "%12.2f", 123.45);
  r += text;
  std::snprintf(text, sizeof text, "%2d", i % 20);
  r += text;
  return r;
}

std::string EmptyAppendTable(const char* table) {
  std::string path = Set().Path(table);
  WriteTable(path, kWpisy, 0, [](uint32_t, std::string*) {});
  return path;
}

void AppendEngine(host::Host& h) {
  h.OTWORZZBIOR("WPISY");
  for (int i = 0; i < kAppends; ++i) {
    h.RECAPPEND(Bool(true));
    h.WriteColumn("DATA", Value::OfDate(Date::FromYmd(2024, 1, 15)));
    h.WriteColumn("NUMER", Str("FV/" + std::to_string(i) + "/2024"));
    h.WriteColumn("OPIS", Str("Sprzedaz towaru"));
    h.WriteColumn("KWOTA", Dec(123.45));
    h.WriteColumn("REJESTR", Int(i % 20));
    h.RECUNLOCK();
  }
  h.ZAMKNIJZBIOR();
}

// Record, then the header's date and count: the crash order the engine keeps. With
// `locked`, the append lock is taken and the count read under it, as a second appender needs.
void AppendRaw(const std::string& path, bool locked) {
  int fd = ::open(path.c_str(), O_RDWR);
  char head[12];
  if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) std::abort();
  const uint32_t header = Le(head + 8, 2), length = Le(head + 10, 2);
  uint32_t count = Le(head + 4, 4);
  for (int i = 0; i < kAppends; ++i) {
    struct flock lock {};
    if (locked) {
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 1'000'000'000;
      lock.l_len = 1;
      if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) std::abort();
      char bytes[4];
      if (::pread(fd, bytes, 4, 4) != 4) std::abort();
      count = Le(bytes, 4);
    }
    std::string r = AppendedRecord(i);
    r += char(0x1A);
    if (::pwrite(fd, r.data(), r.size(), off_t(header) + off_t(count) * length) !=
        ssize_t(r.size())) {
      std::abort();
    }
    ++count;
    std::time_t now = std::time(nullptr);
    struct tm t;
    ::localtime_r(&now, &t);
    char date_count[7] = {char(t.tm_year % 100), char(t.tm_mon + 1), char(t.tm_mday)};
    PutLe(date_count + 3, count, 4);
    if (::pwrite(fd, date_count, 7, 1) != 7) std::abort();
    if (locked) {
      lock.l_type = F_UNLCK;
      if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) std::abort();
    }
  }
  ::close(fd);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_Append(benchmark::State& state) {
  host::Host& h = Set().host();
  double engine = 0, bare = 0, locked = 0;
  std::string path = Set().Path("WPISY"), raw = Set().Path("RAW");
  for (auto _ : state) {
    EmptyAppendTable("WPISY");
    EmptyAppendTable("RAW");
    engine += SecondsOf([&] { AppendEngine(h); });
    bare += SecondsOf([&] { AppendRaw(raw, false); });
    EmptyAppendTable("RAW");
    locked += SecondsOf([&] { AppendRaw(raw, true); });
  }
  // Both sides wrote the same records; only the header's date may differ.
  std::string a = Contents(path), b = Contents(raw);
  if (a.size() != b.size() || a.compare(4, std::string::npos, b, 4) != 0) {
    std::fprintf(stderr, "the engine's table differs from the hand-written one\n");
    std::abort();
  }
  const double n = double(state.iterations()) * kAppends;
  state.counters["engine_us"] = 1e6 * engine / n;
  state.counters["pwrite_us"] = 1e6 * bare / n;
  state.counters["locked_pwrite_us"] = 1e6 * locked / n;
  state.counters["ratio"] = engine / bare;
  state.counters["ratio_locked"] = engine / locked;
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
}

// ---- Lookup ----

constexpr uint32_t kWarehouses = 100'000;
const std::vector<Column> kMagazyn = {
    {"MAGAZYN", 'C', 10, 0}, {"OPIS", 'C', 40, 0}, {"TYP", 'N', 1, 0}};

std::string WarehouseKey(uint32_t i) { return "M" + std::to_string(i); }

const std::string& LookupTable() {
  static const std::string path = [] {
    std::string p = Set().Path("MAGAZYN");
    WriteTable(p, kMagazyn, kWarehouses, [](uint32_t i, std::string* r) {
      r->assign(" ");
      Pad(r, WarehouseKey(i), 10);
      Pad(r, "Magazyn " + std::to_string(i), 40);
      r->append(std::to_string(i % 10));
    });
    return p;
  }();
  return path;
}

int64_t LookupEngine(host::Host& h, const std::string& key) {
  int64_t found = -1;
  if (h.XQL("FROM MAGAZYN WHERE MAGAZYN={1}", Str(key))) found = h.FIELDGET(3).AsWhole();
  h.XQLCLOSE();
  return found;
}

// The record whose key column holds `key`, by a block scan comparing the padded key bytes.
[[gnu::noinline]] int64_t LookupRaw(const std::string& path, const std::string& key) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> head(4096);
  if (::pread(fd, head.data(), head.size(), 0) < 32) std::abort();
  Fixed f = Describe(head.data(), "MAGAZYN");
  std::string wanted;
  Pad(&wanted, key, f.width);
  int64_t found = -1;
  ForEachLiveRecord(fd, f, [&](const char* rec, uint32_t) {
    if (std::memcmp(rec + f.offset, wanted.data(), f.width) != 0) return true;
    found = rec[f.length - 1] - '0';
    return false;
  });
  ::close(fd);
  return found;
}

// What an index per open table costs before its first lookup: the whole table read and every
// key put in a hash map.
[[gnu::noinline]] size_t BuildIndex(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> head(4096);
  if (::pread(fd, head.data(), head.size(), 0) < 32) std::abort();
  Fixed f = Describe(head.data(), "MAGAZYN");
  std::unordered_map<std::string, uint32_t> index;
  index.reserve(f.count);
  ForEachLiveRecord(fd, f, [&](const char* rec, uint32_t number) {
    index.emplace(std::string(rec + f.offset, f.width), number);
    return true;
  });
  ::close(fd);
  return index.size();
}

// `where` picks the key: the last record (the whole table read), the middle one or the first.
void BM_Lookup(benchmark::State& state, uint32_t where) {
  const std::string& path = LookupTable();
  host::Host& h = Set().host();
  const std::string key = WarehouseKey(where);
  if (LookupEngine(h, key) != LookupRaw(path, key) || LookupRaw(path, key) < 0) std::abort();
  double engine = 0, raw = 0;
  for (auto _ : state) {
    engine += SecondsOf([&] { benchmark::DoNotOptimize(LookupEngine(h, key)); });
    raw += SecondsOf([&] { benchmark::DoNotOptimize(LookupRaw(path, key)); });
  }
  const double n = double(state.iterations());
  state.counters["engine_us"] = 1e6 * engine / n;
  state.counters["raw_scan_us"] = 1e6 * raw / n;
  state.counters["ratio"] = engine / raw;
}

// An index built at the open against the engine's lookup of the last record: the index pays
// off only when the lookups it saves cost more than building it. Measured apart from the
// lookups, so that the index's freeing does not slow the lookup after it.
void BM_IndexAtOpen(benchmark::State& state) {
  const std::string& path = LookupTable();
  host::Host& h = Set().host();
  const std::string key = WarehouseKey(kWarehouses - 1);
  double engine = 0, index = 0;
  for (auto _ : state) {
    engine += SecondsOf([&] { benchmark::DoNotOptimize(LookupEngine(h, key)); });
    index += SecondsOf([&] { benchmark::DoNotOptimize(BuildIndex(path)); });
  }
  const double n = double(state.iterations());
  state.counters["engine_lookup_us"] = 1e6 * engine / n;
  state.counters["index_build_us"] = 1e6 * index / n;
  state.counters["lookups_per_build"] = index / engine;
}

BENCHMARK(BM_ColumnScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lookup, last, kWarehouses - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lookup, middle, kWarehouses / 2)->Unit(benchmark::kMicrosecond);
// The first record: what opening, reading one block and closing cost on each side.
BENCHMARK_CAPTURE(BM_Lookup, first, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexAtOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fl
