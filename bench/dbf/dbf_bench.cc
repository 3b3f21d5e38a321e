// The DBF host against raw file access, measured side by side in one run:
//   - scanning the numeric column REJESTR of a WPISY table through the ordinary operations
//     (DBSKIP, EOF, read by name over the work areas) next to a raw loop over a
//     memory map of the same file, with the ratio of the two, and the engine's
//     cursor alone, to tell its share from that of the work areas;
//   - the same loop over the file read in the engine's blocks, the floor of a copying reader,
//     and two of the scan's operations alone on the record in hand;
//   - the memory a scan adds, for two table sizes (it must not grow with the table);
//   - appending 10,000 records (RECAPPEND, three columns, RECUNLOCK) next to a buffered
//     write of the same bytes;
//   - a full read of the text columns of a table in code page 1250 next to the same table in
//     code page 852, which is read as stored: the cost of converting a code page;
//   - every field of every record of a million-record WPISY table read through the table
//     interface (firma/dbf/table.h) with its texts as UTF-8 next to the same as code page 852
//     bytes, with the ratio of the two, on texts in ASCII and on texts with Polish letters; and
//     for comparison the engine's cursor with each text converted by Cp852ToUtf8 after it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/dbf/table.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/memory/memory_host.h"

namespace fl {
namespace {

constexpr const char* kColumn = "REJESTR";

// The texts of the records' OPIS: ASCII, or with Polish letters (code page 852) in every
// other record, the rest ASCII.
enum class Opis { kAscii, kPolish };

std::string Record(int64_t i, Opis texts = Opis::kAscii) {
  // DATA D8, NUMER C20, OPIS C60, KWOTA N12.2, REJESTR N2: as the WPISY definition lays it.
  char numer[32];
  std::snprintf(numer, sizeof numer, "FV/%lld/2024", static_cast<long long>(i));
  char kwota[32];
  std::snprintf(kwota, sizeof kwota, "%12.2f", double(i % 100000) / 7.0);
  char rejestr[16];
  std::snprintf(rejestr, sizeof rejestr, "%2d", int(i % 20));
  std::string r = " 20240115";
  r += std::string(numer) + std::string(20 - std::strlen(numer), ' ');
  std::string opis = texts == Opis::kPolish && i % 2 == 0 ? CP852("Sprzedaż towarów i usług, Łódź")
                                                          : std::string("Sprzedaz towaru");
  r += opis + std::string(60 - opis.size(), ' ');
  r += kwota;
  r += rejestr;
  return r;
}

uint32_t Le(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

size_t ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(::sysconf(_SC_PAGESIZE)) / 1024;
}

// A data set with a WPISY table of `records` records, made once per size.
class DataSet {
 public:
  explicit DataSet(int64_t records, Opis texts = Opis::kAscii) {
    char pattern[] = "/tmp/firma-dbf-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    year_ = root_ + "/2024";
    std::filesystem::create_directories(year_);
    backend_ = host::dbf::NewDbfBackend(Options());
    backend_->UpdateStructure(year_ + "\\WPISY");  // an empty table of the definition
    path_ = year_ + "/WPISY.dbf";
    std::string header;
    {
      std::ifstream in(path_, std::ios::binary);
      header.assign(std::istreambuf_iterator<char>(in), {});
      header.pop_back();  // the end-of-file mark
    }
    uint32_t count = uint32_t(records);
    std::memcpy(header.data() + 4, &count, 4);
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    for (int64_t i = 0; i < records; ++i) {
      std::string r = Record(i, texts);
      std::fwrite(r.data(), 1, r.size(), f);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
    // The raw loops read this same file: a copy made another way would sit differently in
    // the page cache, which moves the mapped loop's speed severalfold.
    copy_ = path_;
    host_ = host::MemoryHost::New(nullptr, backend_.get());
  }
  ~DataSet() {
    host_.reset();
    backend_.reset();
    std::filesystem::remove_all(root_);
  }

  host::dbf::DbfOptions Options() const {
    host::dbf::DbfOptions o;
    o.root = root_;
    o.data_dir = year_;
    return o;
  }
  host::Host& host() { return *host_; }
  host::Backend& backend() { return *backend_; }
  const std::string& copy() const { return copy_; }
  const std::string& year() const { return year_; }
  const std::string& path() const { return path_; }

 private:
  std::string root_, year_, path_, copy_;
  std::unique_ptr<host::Backend> backend_;
  std::unique_ptr<host::MemoryHost> host_;
};

DataSet& Fixture(int64_t records, Opis texts = Opis::kAscii) {
  static std::map<std::pair<int64_t, Opis>, std::unique_ptr<DataSet>> sets;
  auto& set = sets[{records, texts}];
  if (!set) set = std::make_unique<DataSet>(records, texts);
  return *set;
}

// The ordinary operations, as the library scans a side table.
int64_t ScanDbf(host::Host& h, size_t* rss_growth_kb) {
  size_t before = ResidentKb();
  h.OTWORZZBIOR("WPISY");
  int64_t sum = 0;
  while (!h.Eof()) {
    sum += h.ReadColumn(kColumn).AsWhole();
    h.DBSKIP();
  }
  if (rss_growth_kb) *rss_growth_kb = ResidentKb() - std::min(before, ResidentKb());
  h.ZAMKNIJZBIOR();
  return sum;
}

// The engine's cursor alone, without the work areas above it.
int64_t ScanCursor(host::Backend& b) {
  std::unique_ptr<host::Cursor> c = b.Open("WPISY").cursor;
  const int column = c->ColumnIndex(kColumn);
  int64_t sum = 0;
  while (!c->Eof()) {
    sum += c->Get(column).AsWhole();
    c->Skip();
  }
  return sum;
}

// The same column read straight from a memory-mapped copy of the file.
int64_t ScanMapped(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  size_t size = size_t(std::ftell(f));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, ::fileno(f), 0);
  std::fclose(f);
  const char* base = static_cast<const char*>(map);
  uint32_t count = Le(base + 4, 4);
  uint32_t header = Le(base + 8, 2);
  uint32_t length = Le(base + 10, 2);
  size_t offset = 1, width = 0;
  for (const char* d = base + 32; *d != 0x0D; d += 32) {
    if (std::strncmp(d, kColumn, 11) == 0) {
      width = uint8_t(d[16]);
      break;
    }
    offset += uint8_t(d[16]);
  }
  int64_t sum = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const char* rec = base + header + size_t(r) * length;
    if (rec[0] == '*') continue;
    int64_t n = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = rec[offset + i];
      if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    }
    sum += n;
  }
  ::munmap(map, size);
  return sum;
}

// The same loop over the file read in the engine's blocks (64 KB, pread): the floor of any
// reader that copies the file instead of mapping it.
int64_t ScanRead(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  char head[32];
  if (std::fread(head, 1, 32, f) != 32) std::abort();
  uint32_t count = Le(head + 4, 4);
  uint32_t header = Le(head + 8, 2);
  uint32_t length = Le(head + 10, 2);
  std::string descriptors(header, '\0');
  if (::pread(::fileno(f), descriptors.data(), header, 0) != ssize_t(header)) std::abort();
  size_t offset = 1, width = 0;
  for (const char* d = descriptors.data() + 32; *d != 0x0D; d += 32) {
    if (std::strncmp(d, kColumn, 11) == 0) {
      width = uint8_t(d[16]);
      break;
    }
    offset += uint8_t(d[16]);
  }
  const uint32_t per_block = 64 * 1024 / length;
  std::vector<char> block(size_t(per_block) * length);
  int64_t sum = 0;
  for (uint32_t first = 0; first < count; first += per_block) {
    uint32_t n = std::min(per_block, count - first);
    off_t at = off_t(header) + off_t(first) * length;
    if (::pread(::fileno(f), block.data(), size_t(n) * length, at) != ssize_t(n) * length) {
      std::abort();
    }
    for (uint32_t r = 0; r < n; ++r) {
      const char* rec = block.data() + size_t(r) * length;
      if (rec[0] == '*') continue;
      int64_t v = 0;
      for (size_t i = 0; i < width; ++i) {
        char c = rec[offset + i];
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
      }
      sum += v;
    }
  }
  std::fclose(f);
  return sum;
}

void BM_ScanDbf(benchmark::State& state, int64_t records) {
  DataSet& d = Fixture(records);
  size_t growth = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ScanDbf(d.host(), &growth));
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * 103);
  state.counters["rss_growth_kb"] = double(growth);
}

void BM_ScanCursor(benchmark::State& state, int64_t records) {
  DataSet& d = Fixture(records);
  for (auto _ : state) benchmark::DoNotOptimize(ScanCursor(d.backend()));
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * 103);
}

void BM_ScanMapped(benchmark::State& state, int64_t records) {
  DataSet& d = Fixture(records);
  for (auto _ : state) benchmark::DoNotOptimize(ScanMapped(d.copy()));
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * 103);
}

void BM_ScanRead(benchmark::State& state, int64_t records) {
  DataSet& d = Fixture(records);
  for (auto _ : state) benchmark::DoNotOptimize(ScanRead(d.copy()));
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * 103);
}

// Two of a scan's three operations alone, on the record in hand: what they cost per record
// before any byte is read.
void BM_EofInHand(benchmark::State& state) {
  host::Host& h = Fixture(100'000).host();
  h.OTWORZZBIOR("WPISY");
  for (auto _ : state) benchmark::DoNotOptimize(h.Eof());
  h.ZAMKNIJZBIOR();
}

void BM_ReadColumnInHand(benchmark::State& state) {
  host::Host& h = Fixture(100'000).host();
  h.OTWORZZBIOR("WPISY");
  for (auto _ : state) benchmark::DoNotOptimize(h.ReadColumn(kColumn).AsWhole());
  h.ZAMKNIJZBIOR();
}

// Both scans in turn in every iteration; the ratio of their speeds as a counter.
void BM_ScanRatio(benchmark::State& state, int64_t records) {
  DataSet& d = Fixture(records);
  double dbf_s = 0, raw_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ScanDbf(d.host(), nullptr));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ScanMapped(d.copy()));
    auto t2 = std::chrono::steady_clock::now();
    dbf_s += std::chrono::duration<double>(t1 - t0).count();
    raw_s += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = double(state.iterations()) * double(records);
  state.counters["dbf_records_per_s"] = n / dbf_s;
  state.counters["mmap_records_per_s"] = n / raw_s;
  state.counters["ratio"] = raw_s / dbf_s;
}

constexpr int kAppends = 10000;

void BM_AppendDbf(benchmark::State& state) {
  DataSet& d = Fixture(1);
  std::string path = d.year() + "/WPISY.dbf";
  std::string pristine;
  {
    std::ifstream in(path, std::ios::binary);
    pristine.assign(std::istreambuf_iterator<char>(in), {});
  }
  host::Host& h = d.host();
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << pristine;
    }
    state.ResumeTiming();
    h.OTWORZZBIOR("WPISY");
    for (int i = 0; i < kAppends; ++i) {
      h.RECAPPEND(Bool(true));
      h.WriteColumn("NUMER", Str("FV/1/2024"));
      h.WriteColumn("KWOTA", Dec(123.45));
      h.WriteColumn(kColumn, Int(i % 20));
      h.RECUNLOCK();
    }
    h.ZAMKNIJZBIOR();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_AppendRaw(benchmark::State& state) {
  DataSet& d = Fixture(1);
  std::string path = d.year() + "/raw.dbf";
  std::string header(32 + 5 * 32 + 1, '\0');
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    for (int i = 0; i < kAppends; ++i) {
      std::string r = Record(i);
      std::fwrite(r.data(), 1, r.size(), f);
    }
    std::fputc(0x1A, f);
    uint32_t count = kAppends;
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(&count, 4, 1, f);
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

// Two tables of the same Polish texts, one in code page 852 and one in 1250, written once.
class TextTables {
 public:
  static constexpr int64_t kRecords = 500'000;

  TextTables() {
    char pattern[] = "/tmp/firma-dbf-text-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    year_ = root_ + "/2024";
    std::filesystem::create_directories(year_);
    Write("K852", 0x64,
          {CP852("Biuro Rachunkowe Łódź Żółć sp. z o.o."), CP852("Kraków"),
           CP852("Sprzedaż towarów i usług, zaliczka na poczet dostawy")});
    Write("K1250", 0xC8,
          {"Biuro Rachunkowe \xA3\xF3\x64\x9F \xAF\xF3\xB3\xE6 sp. z o.o.", "Krak\xF3w",
           "Sprzeda\xBF towar\xF3w i us\xB3ug, zaliczka na poczet dostawy"});
    host::dbf::DbfOptions o;
    o.root = root_;
    o.data_dir = year_;
    backend_ = host::dbf::NewDbfBackend(o);
  }
  ~TextTables() {
    backend_.reset();
    std::filesystem::remove_all(root_);
  }
  host::Backend& backend() { return *backend_; }

 private:
  // NAZWA C(60), MIASTO C(30), OPIS C(80), one record after another.
  void Write(const std::string& name, uint8_t driver, const std::vector<std::string>& texts) {
    const int widths[] = {60, 30, 80};
    const char* names[] = {"NAZWA", "MIASTO", "OPIS"};
    std::string h(32 + 3 * 32 + 1, '\0');
    h[0] = 0x03;
    uint32_t count = uint32_t(kRecords);
    std::memcpy(&h[4], &count, 4);
    uint16_t header = uint16_t(h.size());
    uint16_t record = 1 + 60 + 30 + 80;
    std::memcpy(&h[8], &header, 2);
    std::memcpy(&h[10], &record, 2);
    h[29] = char(driver);
    std::string r = " ";
    for (int i = 0; i < 3; ++i) {
      char* d = &h[32 + 32 * i];
      std::strncpy(d, names[i], 10);
      d[11] = 'C';
      d[16] = char(widths[i]);
      r += texts[size_t(i)] + std::string(size_t(widths[i]) - texts[size_t(i)].size(), ' ');
    }
    h.back() = 0x0D;
    FILE* f = std::fopen((year_ + "/" + name + ".dbf").c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), f);
    for (int64_t i = 0; i < kRecords; ++i) std::fwrite(r.data(), 1, r.size(), f);
    std::fputc(0x1A, f);
    std::fclose(f);
  }

  std::string root_, year_;
  std::unique_ptr<host::Backend> backend_;
};

TextTables& Texts() {
  static TextTables tables;
  return tables;
}

// Every text of the table through the engine's cursor; the bytes of the texts read.
int64_t ScanTexts(host::Backend& b, const char* table) {
  std::unique_ptr<host::Cursor> c = b.Open(table).cursor;
  int64_t bytes = 0;
  while (!c->Eof()) {
    for (int column = 0; column < 3; ++column) bytes += int64_t(c->Get(column).AsString().size());
    c->Skip();
  }
  return bytes;
}

void BM_TextScan(benchmark::State& state, const char* table) {
  TextTables& t = Texts();
  for (auto _ : state) benchmark::DoNotOptimize(ScanTexts(t.backend(), table));
  state.SetItemsProcessed(state.iterations() * TextTables::kRecords);
  state.SetBytesProcessed(state.iterations() * TextTables::kRecords * 170);
}

// Both scans in turn in every iteration; ratio is the 1250 table's time over the 852 one's.
void BM_TextScanRatio(benchmark::State& state) {
  TextTables& t = Texts();
  double s852 = 0, s1250 = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ScanTexts(t.backend(), "K852"));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ScanTexts(t.backend(), "K1250"));
    auto t2 = std::chrono::steady_clock::now();
    s852 += std::chrono::duration<double>(t1 - t0).count();
    s1250 += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = double(state.iterations()) * double(TextTables::kRecords);
  state.counters["cp852_records_per_s"] = n / s852;
  state.counters["cp1250_records_per_s"] = n / s1250;
  state.counters["ratio"] = s1250 / s852;
}

// Every field of every record through the table interface, texts in the form asked for; the
// bytes of the texts read, and the sum of the numbers.
int64_t ReadTable(const std::string& path, dbf::Texts texts) {
  std::unique_ptr<dbf::Table> t = dbf::Table::Open(path, {.texts = texts});
  const int columns = int(t->columns().size());
  int64_t sum = 0;
  for (; !t->Eof(); t->Skip()) {
    for (int c = 0; c < columns; ++c) {
      Value v = t->Get(c);
      if (v.IsString()) {
        sum += int64_t(v.AsString().size());
      } else if (v.IsWhole()) {
        sum += v.AsWhole();
      } else if (v.IsDate()) {
        sum += v.AsDate().days();
      }
    }
  }
  return sum;
}

// The same through the engine's cursor, each text converted after it is read when asked: what
// a program did before the table interface read UTF-8 itself.
int64_t ReadCursor(host::Backend& b, bool convert) {
  std::unique_ptr<host::Cursor> c = b.Open("WPISY").cursor;
  const int columns = int(c->columns().size());
  int64_t sum = 0;
  for (; !c->Eof(); c->Skip()) {
    for (int i = 0; i < columns; ++i) {
      Value v = c->Get(i);
      if (v.IsString()) {
        if (convert) v = Str(Cp852ToUtf8(TrimTrailingBlanks(v.AsString())));
        sum += int64_t(v.AsString().size());
      } else if (v.IsWhole()) {
        sum += v.AsWhole();
      } else if (v.IsDate()) {
        sum += v.AsDate().days();
      }
    }
  }
  return sum;
}

void BM_TableRead(benchmark::State& state, Opis opis, dbf::Texts texts) {
  DataSet& d = Fixture(1'000'000, opis);
  for (auto _ : state) benchmark::DoNotOptimize(ReadTable(d.path(), texts));
  state.SetItemsProcessed(state.iterations() * 1'000'000);
  state.SetBytesProcessed(state.iterations() * 1'000'000 * 103);
}

void BM_CursorRead(benchmark::State& state, Opis opis, bool convert) {
  DataSet& d = Fixture(1'000'000, opis);
  for (auto _ : state) benchmark::DoNotOptimize(ReadCursor(d.backend(), convert));
  state.SetItemsProcessed(state.iterations() * 1'000'000);
  state.SetBytesProcessed(state.iterations() * 1'000'000 * 103);
}

// Both reads in turn in every iteration; ratio is the UTF-8 read's time over the code page 852
// one's (at most 1.3 is the aim), cursor_ratio the same for the cursor converting after it.
void BM_TableReadRatio(benchmark::State& state, Opis opis) {
  DataSet& d = Fixture(1'000'000, opis);
  double bytes_s = 0, utf8_s = 0, cursor_s = 0, converted_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadTable(d.path(), dbf::Texts::kCp852));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadTable(d.path(), dbf::Texts::kUtf8));
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadCursor(d.backend(), false));
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadCursor(d.backend(), true));
    auto t4 = std::chrono::steady_clock::now();
    bytes_s += std::chrono::duration<double>(t1 - t0).count();
    utf8_s += std::chrono::duration<double>(t2 - t1).count();
    cursor_s += std::chrono::duration<double>(t3 - t2).count();
    converted_s += std::chrono::duration<double>(t4 - t3).count();
  }
  double n = double(state.iterations());
  state.counters["cp852_ms"] = 1000 * bytes_s / n;
  state.counters["utf8_ms"] = 1000 * utf8_s / n;
  state.counters["ratio"] = utf8_s / bytes_s;
  state.counters["cursor_ms"] = 1000 * cursor_s / n;
  state.counters["cursor_converted_ms"] = 1000 * converted_s / n;
  state.counters["cursor_ratio"] = converted_s / cursor_s;
}

BENCHMARK_CAPTURE(BM_ScanDbf, 100k, 100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanDbf, 1M, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCursor, 1M, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanMapped, 100k, 100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanMapped, 1M, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanRead, 1M, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanRatio, 1M, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EofInHand);
BENCHMARK(BM_ReadColumnInHand);
BENCHMARK(BM_AppendDbf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendRaw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextScan, 852, "K852")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextScan, 1250, "K1250")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextScanRatio)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableRead, ascii_cp852, Opis::kAscii, dbf::Texts::kCp852)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableRead, ascii_utf8, Opis::kAscii, dbf::Texts::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableRead, polish_cp852, Opis::kPolish, dbf::Texts::kCp852)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableRead, polish_utf8, Opis::kPolish, dbf::Texts::kUtf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CursorRead, ascii, Opis::kAscii, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CursorRead, ascii_converted, Opis::kAscii, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableReadRatio, ascii, Opis::kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableReadRatio, polish, Opis::kPolish)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
