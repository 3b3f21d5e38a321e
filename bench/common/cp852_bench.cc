// The converter between code page 852 and UTF-8 (common/cp852.h, its own tables) against
// glibc's iconv behind the same interface (cp852_iconv.h), measured in the same run, on the
// texts a program converts: a company name of 100 bytes, and every text column of the demo
// data set's USTAW record as stored (padded to the column's width), each way.
// Run interleaved, the median of many rounds:
//   cp852_bench --benchmark_repetitions=30 --benchmark_enable_random_interleaving=true
//               --benchmark_report_aggregates_only=true
// bench/common/cp852_process.sh compares whole processes built with each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "firma/bench/common/cp852_iconv.h"
#include "firma/common/cp852.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"

namespace fl {
namespace {

namespace fs = std::filesystem;

// The texts in code page 852, as the library holds them.
std::vector<std::string> CompanyName() {
  std::string name = CP852(
      "Przedsiębiorstwo Produkcyjno-Handlowo-Usługowe \"ŻÓŁW\" Zbigniew Łędź-Gąsiorowski "
      "spółka komandytowa");
  name.resize(100, ' ');
  return {name};
}

std::vector<std::string> UstawRow() {
  char pattern[] = "/tmp/firma-cp852-bench-XXXXXX";
  std::string root = mkdtemp(pattern);
  fs::remove(root);
  host::WriteDemoDataSet(root);
  std::vector<std::string> texts;
  {
    auto h = host::DataSetHost::Open({.root = root, .read_only = true});
    h->OTWORZZBIOR("USTAW");
    Value structure = h->DBSTRUCT();
    for (const Value& column : *structure.AsArray()) {
      const Array& c = *column.AsArray();
      if (c[1].AsString() != "C") continue;
      texts.push_back(h->ReadColumn(c[0].AsString()).AsString());
    }
    h->ZAMKNIJZBIOR();
  }
  fs::remove_all(root);
  return texts;
}

const std::vector<std::string>& Texts(bool row) {
  static const std::vector<std::string> name = CompanyName();
  static const std::vector<std::string> ustaw = UstawRow();
  return row ? ustaw : name;
}

std::vector<std::string> InUtf8(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) out.push_back(Cp852ToUtf8(t));
  return out;
}

Cp852Conversion IconvToCp852(std::string_view utf8) {
  return bench::IconvUtf8ToCp852(utf8, ConvertUtf8ToCp852);
}

// Both converters give the same texts, or the figures compare nothing.
void Agree(bool row) {
  for (const std::string& t : Texts(row)) {
    std::string utf8 = Cp852ToUtf8(t);
    if (bench::IconvCp852ToUtf8(t) != utf8 || IconvToCp852(utf8).text != t ||
        IconvToCp852(utf8).misfit) {
      std::fprintf(stderr, "iconv and the own table differ on a text\n");
      std::abort();
    }
  }
}

void SetBytes(benchmark::State& state, const std::vector<std::string>& texts) {
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["texts"] = double(texts.size());
}

// Each side is called through a pointer, so neither is inlined into the loop.
void BM_ToUtf8(benchmark::State& state, std::string (*convert)(std::string_view), bool row) {
  Agree(row);
  const std::vector<std::string>& texts = Texts(row);
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(convert(t));
  }
  SetBytes(state, texts);
}

void BM_ToCp852(benchmark::State& state, Cp852Conversion (*convert)(std::string_view), bool row) {
  Agree(row);
  const std::vector<std::string> texts = InUtf8(Texts(row));
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(convert(t));
  }
  SetBytes(state, texts);
}

BENCHMARK_CAPTURE(BM_ToUtf8, own_name, &Cp852ToUtf8, false);
BENCHMARK_CAPTURE(BM_ToUtf8, iconv_name, &bench::IconvCp852ToUtf8, false);
BENCHMARK_CAPTURE(BM_ToUtf8, own_ustaw_row, &Cp852ToUtf8, true);
BENCHMARK_CAPTURE(BM_ToUtf8, iconv_ustaw_row, &bench::IconvCp852ToUtf8, true);
BENCHMARK_CAPTURE(BM_ToCp852, own_name, &ConvertUtf8ToCp852, false);
BENCHMARK_CAPTURE(BM_ToCp852, iconv_name, &IconvToCp852, false);
BENCHMARK_CAPTURE(BM_ToCp852, own_ustaw_row, &ConvertUtf8ToCp852, true);
BENCHMARK_CAPTURE(BM_ToCp852, iconv_ustaw_row, &IconvToCp852, true);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
