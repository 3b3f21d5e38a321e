// Threads, as the public headers promise them: two threads each select on a host of their own
// at the same time, on files and in SQLite, the class objects created by whichever comes
// first; and threads each read or append through a Table of their own, over one file too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/dbf/table.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/selection_result.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

// Starts `count` threads running `body(i)` as near to the same moment as threads allow, and
// joins them.
void AtOnce(int count, const std::function<void(int)>& body) {
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(Threads, HostsOfTheirOwnSelectAtOnce) {
  constexpr int kThreads = 4;
  TempDir dir;
  std::vector<std::string> roots;
  for (int i = 0; i < kThreads; ++i) {
    roots.push_back(dir / ("data" + std::to_string(i)));
    // Half of them keep the company, settings and warehouse tables in SQLite.
    host::WriteDemoDataSet(roots.back(), {.sql = i % 2 == 1});
  }
  std::vector<SelectionResult> results(kThreads);
  std::vector<std::string> failures(kThreads);
  AtOnce(kThreads, [&](int i) {
    try {
      auto host = host::DataSetHost::Open({.root = roots[size_t(i)]});
      results[size_t(i)] = Select(*host, {.application = {.month = 6, .default_warehouse = "GL"}});
    } catch (const ErrorException& e) {
      failures[size_t(i)] = Cp852ToUtf8(e.error().Message());
    }
  });
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(roots[size_t(i)]);
    const SelectionResult& r = results[size_t(i)];
    EXPECT_EQ(failures[size_t(i)], "");
    EXPECT_TRUE(r.completed) << (r.error ? r.error->message : "");
    EXPECT_EQ(r.firma_pelna, "Demo Handel Sp. z o.o.");
    EXPECT_EQ(r.domyslny_magazyn.nazwa, "Magazyn główny");
    EXPECT_EQ(r.ustawienia.size(), 12u);
    EXPECT_TRUE(r.reports.empty());
    EXPECT_FALSE(r.changes.empty());
  }
}

TEST(Threads, TablesOfTheirOwnReadAndAppendAtOnce) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  const std::string wpisy = root + "/2024/WPISY.dbf";
  const std::string magazyn = root + "/2024/MAGAZYN.dbf";
  // Two readers of two tables, and two appenders of one.
  constexpr int kAppends = 50;
  std::vector<std::string> failures(4);
  std::vector<int> read(2);
  AtOnce(4, [&](int i) {
    try {
      if (i < 2) {
        for (int round = 0; round < 20; ++round) {
          auto again = dbf::Table::Open(i == 0 ? magazyn : wpisy);
          for (; !again->Eof(); again->Skip()) {
            for (int c = 0; c < int(again->columns().size()); ++c) (void)again->Get(c);
            ++read[size_t(i)];
          }
        }
        return;
      }
      auto t = dbf::Table::Open(wpisy, {.write = true});
      for (int n = 0; n < kAppends; ++n) {
        t->Append();
        t->Put("NUMER", Str("T" + std::to_string(i) + "/" + std::to_string(n)));
        t->Unlock();
      }
    } catch (const ErrorException& e) {
      failures[size_t(i)] = Cp852ToUtf8(e.error().Message());
    }
  });
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(read[0], 20 * 2);
  EXPECT_GE(read[1], 20 * 2);
  // Every record appended is there once: the append lock kept the two appenders apart.
  auto t = dbf::Table::Open(wpisy);
  std::multiset<std::string> numbers;
  for (; !t->Eof(); t->Skip()) numbers.insert(t->Get("NUMER").AsString());
  EXPECT_EQ(numbers.size(), 2u + 2 * kAppends);
  for (int i = 2; i < 4; ++i) {
    for (int n = 0; n < kAppends; ++n) {
      EXPECT_EQ(numbers.count("T" + std::to_string(i) + "/" + std::to_string(n)), 1u);
    }
  }
}

}  // namespace
}  // namespace fl::testing
