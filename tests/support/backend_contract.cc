#include "tests/support/backend_contract.h"

#include <gmock/gmock.h>

#include "common/error.h"

namespace fl::testing {

void BackendContract::SetUp() {
  store_ = GetParam()();
  if (!store_) GTEST_SKIP() << "this store is not available here";
  scope_ = std::make_unique<host::HostScope>(store_->host());
}

void AppendRecords(host::Backend& store, std::string_view table,
                   const std::vector<std::vector<Value>>& rows) {
  Error why;
  std::unique_ptr<host::Cursor> cursor = store.Open(table, &why);
  ASSERT_NE(cursor, nullptr) << why.Message();
  for (const std::vector<Value>& values : rows) {
    cursor->Append();
    for (size_t c = 0; c < values.size(); ++c) cursor->Put(int(c), values[c]);
    cursor->Unlock();
  }
}

void BackendContract::TearDown() {
  scope_.reset();
  store_.reset();
}

namespace {

const std::vector<host::ColumnDef> kColumns = {{"KOD", 'C', 6, 0},
                                               {"ILOSC", 'N', 5, 0},
                                               {"CENA", 'N', 8, 2},
                                               {"AKTYWNY", 'L', 1, 0},
                                               {"DATA", 'D', 8, 0}};

std::vector<std::vector<Value>> Rows() {
  return {
      {Str("A1    "), Int(1), Dec(1.5), Bool(true), Value::OfDate(Date::FromYmd(2024, 1, 2))},
      {Str("B2    "), Int(2), Dec(2.25), Bool(false), Value::OfDate(Date())},
      {Str("C'3   "), Int(3), Dec(0.0), Bool(true), Value::OfDate(Date::FromYmd(2023, 12, 31))},
  };
}

Error Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErrorException& e) {
    return e.error();
  }
  ADD_FAILURE() << "no error";
  return {};
}

std::string Trimmed(const Value& v) { return std::string(TrimTrailingBlanks(v.AsString())); }

TEST_P(BackendContract, OpenScanAndEndOfFile) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  std::vector<std::string> codes;
  while (!h().Eof()) {
    codes.push_back(Trimmed(h().ReadColumn("kod")));
    h().DBSKIP();
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"A1", "B2", "C'3"}));
  h().DBSKIP();  // past the end nothing moves
  EXPECT_TRUE(h().Eof());
  // Past the end the record reads as blank.
  EXPECT_TRUE(Equal(h().ReadColumn("ILOSC"), Int(0)));
  EXPECT_TRUE(Equal(h().ReadColumn("CENA"), Dec(0.0)));
  EXPECT_TRUE(Equal(h().ReadColumn("AKTYWNY"), Bool(false)));
  EXPECT_TRUE(h().ReadColumn("DATA").AsDate().empty());
  EXPECT_EQ(h().ReadColumn("KOD").AsString(), "      ");
  h().ZAMKNIJZBIOR();
}

TEST_P(BackendContract, ValuesKeepTheirKinds) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  EXPECT_EQ(h().ReadColumn("KOD").AsString(), "A1    ");
  EXPECT_TRUE(h().ReadColumn("ILOSC").IsWhole());
  EXPECT_TRUE(h().ReadColumn("CENA").IsDecimal());
  EXPECT_TRUE(Equal(h().ReadColumn("CENA"), Dec(1.5)));
  EXPECT_TRUE(Equal(h().ReadColumn("AKTYWNY"), Bool(true)));
  EXPECT_EQ(h().ReadColumn("DATA").AsDate(), Date::FromYmd(2024, 1, 2));
  h().DBSKIP();
  EXPECT_TRUE(h().ReadColumn("DATA").AsDate().empty());
}

TEST_P(BackendContract, ColumnsByPositionAndStructure) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  EXPECT_EQ(h().FIELDPOS("cena"), 3);
  EXPECT_EQ(h().FIELDPOS("BRAK"), 0);
  EXPECT_TRUE(Equal(h().FIELDGET(2), Int(1)));
  h().FIELDPUT(0, Int(9));  // writes nothing and raises nothing
  Value s = h().DBSTRUCT();
  ASSERT_EQ(s.AsArray()->size(), kColumns.size());
  EXPECT_EQ(Trimmed(s.AsArray()->at(0).AsArray()->at(0)), "KOD");
  EXPECT_EQ(Trimmed(s.AsArray()->at(4).AsArray()->at(0)), "DATA");
  Error e = Failure([&] { h().ReadColumn("BRAK"); });
  EXPECT_EQ(e.kind, ErrorKind::kNotFound);
  EXPECT_EQ(e.column, "BRAK");
  EXPECT_NE(e.Message().find("TOWARY"), std::string::npos);
  Error p = Failure([&] { h().FIELDGET(6); });
  EXPECT_EQ(p.kind, ErrorKind::kArgument);
}

TEST_P(BackendContract, WritesNeedTheLockAndSurviveReopening) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  Error unlocked = Failure([&] { h().WriteColumn("ILOSC", Int(5)); });
  EXPECT_NE(unlocked.Message().find("ILOSC"), std::string::npos);
  ASSERT_TRUE(h().RECLOCK());
  h().WriteColumn("ILOSC", Int(5));
  h().FIELDPUT(3, Dec(9.75));
  // A value that does not fit is refused and nothing of it is stored.
  Error kind = Failure([&] { h().WriteColumn("AKTYWNY", Str("T")); });
  EXPECT_NE(kind.Message().find("AKTYWNY"), std::string::npos);
  Error long_text = Failure([&] { h().WriteColumn("KOD", Str("ABCDEFG")); });
  EXPECT_NE(long_text.Message().find("KOD"), std::string::npos);
  Error wide = Failure([&] { h().WriteColumn("ILOSC", Int(123456)); });
  EXPECT_NE(wide.Message().find("ILOSC"), std::string::npos);
  EXPECT_EQ(h().ReadColumn("KOD").AsString(), "A1    ");
  // Blanks past the width are the column's own padding: a value padded wider still fits.
  h().WriteColumn("KOD", Str("B2" + std::string(10, ' ')));
  h().RECUNLOCK();
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("TOWARY");
  EXPECT_EQ(h().ReadColumn("KOD").AsString(), "B2    ");
  EXPECT_TRUE(Equal(h().ReadColumn("ILOSC"), Int(5)));
  EXPECT_TRUE(Equal(h().ReadColumn("CENA"), Dec(9.75)));
  EXPECT_TRUE(Equal(h().ReadColumn("AKTYWNY"), Bool(true)));
}

TEST_P(BackendContract, TwoAreasExcludeEachOthersLocks) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  int first = h().SELECT();
  ASSERT_TRUE(h().RECLOCK());
  h().OTWORZZBIOR("TOWARY");
  int second = h().SELECT();
  EXPECT_NE(first, second);
  EXPECT_FALSE(h().RECLOCK());
  Error held = Failure([&] { h().FORCERECLOCK(); });
  EXPECT_EQ(held.kind, ErrorKind::kLocked);
  EXPECT_NE(held.description.find("is locked by another user"), std::string::npos);
  h().DBSKIP();
  EXPECT_TRUE(h().RECLOCK());  // another record is free
  h().RECUNLOCK();
  h().DBSELECTAREA(first);
  h().ZAMKNIJZBIOR();  // closing releases the lock
  h().DBSELECTAREA(second);
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("TOWARY");
  EXPECT_TRUE(h().RECLOCK());
  h().ZAMKNIJZBIOR();
}

TEST_P(BackendContract, AppendedRecordIsCurrentLockedAndStored) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  h().RECAPPEND(Bool(true));
  EXPECT_FALSE(h().Eof());
  EXPECT_TRUE(Equal(h().ReadColumn("ILOSC"), Int(0)));
  h().WriteColumn("KOD", Str("D4"));
  h().ZAMKNIJZBIOR();  // closing stores the change and releases the lock
  h().OTWORZZBIOR("TOWARY");
  int count = 0;
  std::string last;
  for (; !h().Eof(); h().DBSKIP()) {
    ++count;
    last = Trimmed(h().ReadColumn("KOD"));
  }
  EXPECT_EQ(count, 4);
  EXPECT_EQ(last, "D4");
  h().ZAMKNIJZBIOR();
}

TEST_P(BackendContract, LookupBindsItsValue) {
  store().CreateTable("TOWARY", kColumns, Rows());
  h().OTWORZZBIOR("TOWARY");
  int before = h().SELECT();
  ASSERT_TRUE(h().XQL("FROM TOWARY WHERE KOD={1}", Str("B2")));
  EXPECT_TRUE(Equal(h().ReadColumn("ILOSC"), Int(2)));
  h().XQLCLOSE();
  EXPECT_EQ(h().SELECT(), before);
  EXPECT_TRUE(h().XQL("FROM TOWARY WHERE KOD={1}", Str("C'3")));
  h().XQLCLOSE();
  for (const char* hostile : {"x' OR '1'='1", "'; DELETE FROM TOWARY; --", "B2' --"}) {
    SCOPED_TRACE(hostile);
    EXPECT_FALSE(h().XQL("FROM TOWARY WHERE KOD={1}", Str(hostile)));
    EXPECT_EQ(h().SELECT(), before);
  }
  EXPECT_FALSE(h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(7)));
  EXPECT_TRUE(h().XQL("FROM TOWARY WHERE ILOSC={1}", Int(3)));
  h().XQLCLOSE();
  h().ZAMKNIJZBIOR();
  h().OTWORZZBIOR("TOWARY");
  int count = 0;
  for (; !h().Eof(); h().DBSKIP()) ++count;
  EXPECT_EQ(count, 3);
  h().ZAMKNIJZBIOR();
  Error shape = Failure([&] { h().XQL("SELECT * FROM TOWARY WHERE KOD={1}", Str("A1")); });
  EXPECT_EQ(shape.kind, ErrorKind::kArgument);
}

TEST_P(BackendContract, MissingTables) {
  EXPECT_EQ(h().OTWORZZBIOR("BRAK", Value(), Bool(false)), -1);
  Error e = Failure([&] { h().OTWORZZBIOR("BRAK"); });
  EXPECT_EQ(e.operation, "OTWORZZBIOR");
  EXPECT_NE(e.Message().find("BRAK"), std::string::npos);
  EXPECT_FALSE(h().XDLISSQLTABLE("BRAK"));
}

}  // namespace
}  // namespace fl::testing
