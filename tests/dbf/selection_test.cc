// A whole selection of a small company data set on disk, through the real engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/host/definitions.h"
#include "firma/host/memory/memory_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

using Row = std::vector<std::pair<std::string, Value>>;

// Appends rows to a table that must already exist, since Open creates nothing here. Columns a row
// doesn't name are never put and keep what Append gave them. A failed ASSERT leaves only this
// function, so the test runs on with the table partly filled.
void Fill(host::Backend& b, std::string_view table, const std::vector<Row>& rows) {
  host::Opened opened = b.Open(table);
  auto c = std::move(opened.cursor);
  ASSERT_NE(c, nullptr) << opened.absent.Message();
  for (const Row& row : rows) {
    c->Append();
    for (const auto& [column, value] : row) {
      int i = c->ColumnIndex(column);
      ASSERT_GE(i, 0) << table << "." << column;
      c->Put(i, value);
    }
  }
}

// The year changes two columns, ROK and KPIR_WGDD: 2023 gives true and 2024 gives false, which
// tells the two years' tables apart. FORMAT_FSZ 250, PODPIS_F 0 and WSP_SPVAT 0.0 are values the
// selection is expected to replace.
Row Company(int year) {
  return {{"ROK", Int(year)},
          {"NAZWASKR", Str("Demo Handel")},
          {"NAZWAPELNA", Str("Demo Handel Sp. z o.o.")},
          {"WVAT", Bool(true)},
          {"GOSP_MAG", Int(1)},
          {"ILDRUKFAKT", Int(1)},
          {"ILDRUKWZ", Int(1)},
          {"FORMAT_FX", Int(10)},
          {"FORMAT_FY", Int(20)},
          {"FORMAT_FSZ", Int(250)},
          {"FORMAT_FWY", Int(40)},
          {"PODPIS_F", Int(0)},
          {"M_KAS_II", Bool(true)},
          {"M_KASR", Str("NNNNNNNNNNNN")},
          {"MIEJSCE_DZ", Str("Krak\xA2w")},
          {"NIP", Str("677-123-45-67")},
          {"KONTO", Str("12 1020 2892 0000 5102 0123 4567")},
          {"KPIR_WGDD", Bool(year < 2024)},
          {"WSP_SPVAT", Dec(0.0)},
          {"WSP_SPVATA", Dec(35.0)},
          {"WYP_DZN_M", Int(10)}};
}

// Makes no move after opening, so the value comes from the record the cursor first stands on. It
// returns a value, which rules out ASSERT; a missing table or column is recorded by EXPECT and an
// empty Value is returned.
Value ReadBack(host::Backend& b, std::string_view table, std::string_view column) {
  host::Opened opened = b.Open(table);
  auto c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  if (!c) return Value();
  int i = c->ColumnIndex(column);
  EXPECT_GE(i, 0) << column;
  return i < 0 ? Value() : c->Get(i);
}

TEST(DbfSelection, CompanyOnDiskIsSelectedAndRepaired) {
  DataSetDir dir;
  auto backend = host::dbf::NewDbfBackend(dir.Options());
  // USTAW is deliberately absent from this list: the check at the end expects the selection itself
  // to create it.
  for (const char* table : {"FIRMA", "FAKTURAO", "EWID", "KONTAB", "KONTA", "WPISY", "DZIENNIK",
                            "WSPOLNIK", "MAGAZYN", "OBROTYD"}) {
    backend->UpdateStructure(dir.year() + "\\" + table);
  }
  backend->UpdateStructure(dir.root() + "\\2023\\FIRMA");
  Fill(*backend, "FIRMA", {Company(2024)});
  // The bare name FIRMA reaches the current year's table, so the 2023 one is named by its full
  // path.
  Fill(*backend, dir.root() + "\\2023\\FIRMA", {Company(2023)});
  // An older company table: without EDEKPODK, which the structure update adds.
  std::string firma = FileContents(dir.year() + "/FIRMA.dbf");
  // The one partner has the same ten NIP digits as the company's 677-123-45-67, but with blanks
  // around them and no dashes; samozatrudnienie is still expected to be true.
  Fill(*backend, "WSPOLNIK",
       {{{"NAZWISKO", Str("Kowalski")},
         {"IMIE", Str("Jan")},
         {"NIP", Str(" 6771234567 ")},
         {"PIT5L", Int(1)}}});
  // HURT comes second, so taking the first warehouse would give GL and type 1 instead of the
  // expected HURT and type 2.
  Fill(*backend, "MAGAZYN",
       {{{"MAGAZYN", Str("GL")}, {"OPIS", Str(" Magazyn g\x88\xA2wny ")}, {"TYP", Int(1)}},
        {{"MAGAZYN", Str("HURT")}, {"OPIS", Str("Hurtownia")}, {"TYP", Int(2)}}});
  Fill(*backend, "WPISY",
       {{{"NUMER", Str("FV/1")}, {"REJESTR", Int(2)}},
        {{"NUMER", Str("FV/2")}, {"REJESTR", Int(13)}}});
  // The default text is in the second record and padded with blanks, so the expected "Domyslna"
  // needs both the right record and trimming.
  Fill(*backend, "FAKTURAO",
       {{{"OPIS", Str("Pierwsza")}}, {{"DOMYSLNY", Bool(true)}, {"OPIS", Str("  Domyslna  ")}}});

  // The host gets a plain pointer to the backend, which is declared earlier and so is destroyed
  // after it.
  auto host = host::MemoryHost::New(nullptr, backend.get());
  host::HostScope scope(*host);
  // A fixed day keeps the result independent of the clock.
  host->SetToday(Date::FromYmd(2024, 6, 14));
  host->SetAvailableYears(Value::NewArray({Int(2023), Int(2024)}));
  Globals& g = host->globals();
  g.Set("RokKsiegowy", Int(2024));
  g.Set("KatalogKorzenia", Str(dir.root()));
  g.Set("KatalogDanych", Str(dir.year()));
  ProvideApplicationGlobals(*host, {.month = 6, .default_warehouse = "HURT"});

  ASSERT_NO_THROW(WYBIERZTAFIRME());
  std::vector<std::string> reports;
  // Errors may be collected by the host without being thrown, so the absence of an exception isn't
  // enough.
  for (const Error& e : host->reports()) reports.push_back(e.Message());
  EXPECT_THAT(reports, ::testing::IsEmpty());
  EXPECT_EQ(host->OpenAreaCount(), 0);

  // Globals and attributes from the files.
  EXPECT_EQ(std::string(TrimTrailingBlanks(g.Get("Firma").AsString())), "Demo Handel");
  EXPECT_TRUE(Equal(g.Get("WVat"), Bool(true)));
  EXPECT_EQ(std::string(TrimTrailingBlanks(g.Get("cDomyslnyMagazyn").AsString())), "HURT");
  EXPECT_TRUE(Equal(g.Get("nDomyslnyMagazynTyp"), Int(2)));
  Value firma_object = g.Get("oFirma");
  EXPECT_TRUE(Equal(GetAttr(firma_object, "Nip"), Str("677-123-45-67")));
  // True can only come from the 2023 table, because the 2024 record holds false.
  EXPECT_TRUE(Equal(GetAttr(firma_object, "KPiRwedlugDatyDokumentuWczesniej"), Bool(true)));
  EXPECT_TRUE(Equal(GetAttr(firma_object, "iloscWspolnikow"), Int(1)));
  EXPECT_TRUE(Equal(GetAttr(firma_object, "samozatrudnienie"), Bool(true)));
  EXPECT_TRUE(Equal(GetAttr(firma_object, "uwagiDoFaktur"), Str("Domyslna")));
  EXPECT_TRUE(Equal(GetAttr(firma_object, "WSP_SPVAT"), Dec(100.0)));

  // Write-backs in the files.
  auto check = host::dbf::NewDbfBackend(dir.Options());
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "FORMAT_FSZ"), Int(200)));
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "PODPIS_F"), Int(15)));
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "WSP_SPVAT"), Dec(100.0)));
  // Unlike the zero in WSP_SPVAT, which became 100, this nonzero share must stay as it was.
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "WSP_SPVATA"), Dec(35.0)));
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "M_KAS"), Str("   TTT      ")));
  EXPECT_TRUE(Equal(ReadBack(*check, "FIRMA", "SP_ZWOL"), Str("T")));  // register 13
  EXPECT_TRUE(Equal(ReadBack(*check, "KONTAB", "KONTO"), Str("12 1020 2892 0000 5102 0123 4567")));
  // The settings table was created in Tabele, given its record and filled.
  EXPECT_TRUE(check->FileExists(dir.year() + "\\Tabele\\USTAW.dbf"));
  EXPECT_TRUE(Equal(ReadBack(*check, "USTAW", "EDEKPODR"), Int(2022)));
  // The previous year's table was only read.
  EXPECT_TRUE(Equal(ReadBack(*check, dir.root() + "\\2023\\FIRMA", "FORMAT_FSZ"), Int(250)));
}

}  // namespace
}  // namespace fl::testing
