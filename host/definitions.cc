// The application's table definitions (Build, every table's columns), found by table name, and
// the names stored columns are shown under (ShownColumnNames).
#include "firma/host/definitions.h"

#include <string>

#include "firma/common/names.h"
#include "firma/host/query.h"
#include "firma/host/table_names.h"

namespace fl::host {

namespace {

// Each column is given as name, type, width and decimals. In a DBF the width of an N column counts
// the decimal point and a minus sign, so 12 with 2 decimals holds at most 999999999.99. Logical
// columns are 1 wide and dates 8, and a column name has room for 10 characters. The structure
// update only adds columns and widens them: a width raised here rewrites existing tables, one
// lowered leaves them as they are, and a column renamed here is added as a new one beside the old.
std::vector<TableDef> Build() {
  // Entries are filled by position, so a member inserted in the middle of TableDef or ColumnDef
  // shifts the values after it; members left out at the end of an entry take their defaults. Some
  // constants serve in several places: kMagazyn names both a table and its first column, and
  // kNazwa a column of three tables, so changing one changes each use.
  return {
      {kFirma,
       {
           {std::string(kRok), 'N', 4, 0},
           {"NAZWASKR", 'C', 40, 0},
           {"NAZWAPELNA", 'C', 120, 0},
           {"WVAT", 'L', 1, 0},
           {"WVAT12", 'C', 12, 0},
           {"REJ_NVAT", 'L', 1, 0},
           {"RYCZALT", 'L', 1, 0},
           {std::string(kGospMag), 'N', 1, 0},
           {"RODZAJ_DZ", 'N', 1, 0},
           {"SP_BRUTTO", 'L', 1, 0},
           {"WSP_WZ", 'L', 1, 0},
           {"DRUK_WZ", 'L', 1, 0},
           {"FAKT_ROZ", 'L', 1, 0},
           {"MARZA", 'L', 1, 0},
           {"FAKT_KOR", 'L', 1, 0},
           {"FAKT_ZAL", 'L', 1, 0},
           {"PAR_ROZ", 'L', 1, 0},
           {"VAT_KW1", 'L', 1, 0},
           {"VAT_KW2", 'L', 1, 0},
           {"VAT_KW3", 'L', 1, 0},
           {"VAT_KW4", 'L', 1, 0},
           {"VAT_UE_KW1", 'L', 1, 0},
           {"VAT_UE_KW2", 'L', 1, 0},
           {"VAT_UE_KW3", 'L', 1, 0},
           {"VAT_UE_KW4", 'L', 1, 0},
           {"RYCZ_KW1", 'L', 1, 0},
           {"RYCZ_KW2", 'L', 1, 0},
           {"RYCZ_KW3", 'L', 1, 0},
           {"RYCZ_KW4", 'L', 1, 0},
           {"CENA_IMPP", 'N', 1, 0},
           {"ILOSC_IMPP", 'N', 1, 0},
           {"PROD_IMPP", 'N', 1, 0},
           {"INDEX", 'L', 1, 0},
           {"INDEXOK", 'L', 1, 0},
           {"TYP_NUMER", 'N', 1, 0},
           {"D_WZCENA", 'L', 1, 0},
           {"D_FACENA", 'L', 1, 0},
           {"D_FAWOBOK", 'L', 1, 0},
           {"FP13ZVAT", 'L', 1, 0},
           {"WIELKOSC_C", 'N', 2, 0},
           {"WIELKOSC_U", 'N', 2, 0},
           {"ILDRUKFAKT", 'N', 2, 0},
           {"ILDRUKWZ", 'N', 2, 0},
           {"FORMAT_F", 'N', 2, 0},
           {"FORMAT_FX", 'N', 4, 0},
           {"FORMAT_FY", 'N', 4, 0},
           {"FORMAT_FSZ", 'N', 4, 0},
           {"FORMAT_FWY", 'N', 4, 0},
           {"FORMAT_PN", 'N', 2, 0},
           {"PODPIS_F", 'N', 4, 0},
           {"REDODST_F", 'N', 3, 0},
           {"DO_F_RAZ", 'L', 1, 0},
           {"DO_F_SLO", 'L', 1, 0},
           {"FASTPKDOL", 'L', 1, 0},
           {"WZSTPKDOL", 'L', 1, 0},
           {"WALBEZPLN", 'L', 1, 0},
           {"ILOSC_IMPW", 'N', 1, 0},
           {"PROD_IMPW", 'N', 1, 0},
           {"CENA_SP1", 'C', 20, 0},
           {"CENA_SP2", 'C', 20, 0},
           {"CENA_SP3", 'C', 20, 0},
           {"CENA_SP4", 'C', 20, 0},
           {"M_KAS", 'C', 12, 0},
           {"M_KAS_I", 'L', 1, 0},
           {"M_KAS_II", 'L', 1, 0},
           {"M_KAS_III", 'L', 1, 0},
           {"M_KAS_IV", 'L', 1, 0},
           {"M_KASR", 'C', 12, 0},
           {"M_KASR_I", 'L', 1, 0},
           {"M_KASR_II", 'L', 1, 0},
           {"M_KASR_III", 'L', 1, 0},
           {"M_KASR_IV", 'L', 1, 0},
           {"DRUKARKA_F", 'L', 1, 0},
           {"DRUKUJ_R", 'L', 1, 0},
           {"AUTO_INDEX", 'L', 1, 0},
           {"INNY_3C", 'L', 1, 0},
           {"BRAK_ZAPLT", 'L', 1, 0},
           {"MIEJSCE_DZ", 'C', 40, 0},
           {"ODDZIAL", 'C', 40, 0},
           {"DR_POCZTA", 'L', 1, 0},
           {"ROZL_NUMER", 'N', 1, 0},
           {"DW_NUMER", 'N', 1, 0},
           {"NKS_NUMER", 'N', 1, 0},
           {"MAG_KS_FA", 'N', 1, 0},
           {"BRAK_3C_FA", 'L', 1, 0},
           {"BRAK_3C_WZ", 'L', 1, 0},
           {"KPIR_WGDD", 'L', 1, 0},
           {"KPIR_2016S", 'L', 1, 0},
           {"KPIR_D_JJ", 'L', 1, 0},
           {"MAG_KS", 'N', 1, 0},
           {"MAG_ROZ", 'N', 1, 0},
           {"MAG_ROZA", 'L', 1, 0},
           {"MAG_KSA", 'L', 1, 0},
           {"MAG_KSDF", 'L', 1, 0},
           {"EMAIL", 'C', 60, 0},
           {"EMAIL_US", 'C', 60, 0},
           {"TELEFON", 'C', 20, 0},
           {"NIP", 'C', 13, 0},
           {"NIP_KOD", 'C', 2, 0},
           {"REGON", 'C', 14, 0},
           {"BEZPODPISU", 'L', 1, 0},
           {"NUMER_NIST", 'L', 1, 0},
           {"EPP_IMPP", 'N', 1, 0},
           {"M_KASS", 'L', 1, 0},
           {"R_VAT_ZW", 'L', 1, 0},
           {"NPRODL_VAT", 'L', 1, 0},
           {"FAK_OO", 'L', 1, 0},
           {"CZYZEZWOL", 'L', 1, 0},
           {"CZYREGON", 'L', 1, 0},
           {"ZEZWOLENIE", 'C', 30, 0},
           {"CZYMIEJSCE", 'L', 1, 0},
           {"MOIUKUP", 'N', 1, 0},
           {"SWOCK", 'L', 1, 0},
           {"RYCZ_SUMNZ", 'L', 1, 0},
           {"ZAPLATA", 'C', 20, 0},
           {"PZAPLATA", 'C', 20, 0},
           {"R_VAT_NP", 'L', 1, 0},
           {"BDO", 'C', 12, 0},
           {"KRS", 'C', 10, 0},
           {"DRUKUJ_RN0", 'L', 1, 0},
           {"F_B_SLOWN", 'L', 1, 0},
           {"SCHEMATKS", 'L', 1, 0},
           {"MAG_KSAW", 'L', 1, 0},
           {"PODZWO_F", 'C', 100, 0},
           {"PODZWO_T", 'N', 1, 0},
           {"VAT_JPK", 'L', 1, 0},
           {"NVAT_JPK0", 'L', 1, 0},
           {"N_VAT_0_Z", 'L', 1, 0},
           {"KEDU", 'C', 10, 0},
           {"PLAC_RCD", 'N', 2, 0},
           {"WYP_AUTO", 'L', 1, 0},
           {"WYP_DZN_M", 'N', 2, 0},
           {"WYP_NST_M", 'L', 1, 0},
           {"BEZ_ODL", 'L', 1, 0},
           {"BEZ_ODL_M", 'N', 2, 0},
           {"NBEZ_ODL", 'L', 1, 0},
           {"N_KS_ROZR", 'L', 1, 0},
           {"KONTO", 'C', 32, 0},
           {"ROZR_OO", 'L', 1, 0},
           {"ROZR_OODO", 'D', 8, 0},
           {"DATA_SPRZ", 'N', 1, 0},
           {"DATA_PRZY", 'N', 1, 0},
           {"KONTO_VAT", 'C', 32, 0},
           {"RYCZ_ILNAJ", 'L', 1, 0},
           {"EWIDENCJE", 'L', 1, 0},
           {"SP_ZWOL", 'C', 1, 0},
           {"WSP_SPVAT", 'N', 6, 2},
           {"WSP_SPVATA", 'N', 6, 2},
           {"EDEKPODK", 'C', 20, 0},
       },
       {kRok},
       false,
       true,
       {},
       kRok},
      {kUstaw,
       {
           {"EDEKPODR", 'N', 4, 0},
           {"EDEKPODK", 'C', 20, 0},
           {"JPK_WERSJA", 'N', 2, 0},
           {"ZAOKR_VAT", 'L', 1, 0},
           {"DRUK_KOPIA", 'L', 1, 0},
           {"KOPIE_FV", 'N', 1, 0},
           {"TERMIN_PL", 'N', 3, 0},
           {"FORMA_PL", 'C', 20, 0},
           {"UWAGI_FV", 'C', 100, 0},
           {"LOGO_PLIK", 'C', 60, 0},
           {"ARCH_KATAL", 'C', 60, 0},
           {"ARCH_DNI", 'N', 3, 0},
       },
       {},
       true,
       true,
       {},
       {},
       kTabele},
      {kFakturao,
       {
           {"DOMYSLNY", 'L', 1, 0},
           {"OPIS", 'C', 100, 0},
       },
       {},
       false,
       true},
      {kEwid,
       {
           {"NR_EWID", 'N', 3, 0},
           {"OPIS", 'C', 60, 0},
           {"DOMYSLNA", 'L', 1, 0},
       },
       {},
       false,
       true},
      // The company's account is listed once, however many workstations list it at once.
      {kKontab,
       {
           {std::string(kKonto), 'C', 32, 0},
           {"BANK", 'C', 40, 0},
       },
       {},
       false,
       true,
       kKonto},
      {kKonta,
       {
           {"KONTO", 'C', 20, 0},
           {std::string(kNazwa), 'C', 60, 0},
           {"REJESTR", 'N', 2, 0},
       }},
      {kWpisy,
       {
           {"DATA", 'D', 8, 0},
           {"NUMER", 'C', 20, 0},
           {"OPIS", 'C', 60, 0},
           {"KWOTA", 'N', 12, 2},
           {"REJESTR", 'N', 2, 0},
       }},
      {kDziennik,
       {
           {"DATA", 'D', 8, 0},
           {"NUMER", 'C', 20, 0},
           {"KONTO_WN", 'C', 20, 0},
           {"KONTO_MA", 'C', 20, 0},
           {"KWOTA", 'N', 12, 2},
           {"REJESTR", 'N', 2, 0},
       }},
      {kWspolnik,
       {
           {"NAZWISKO", 'C', 30, 0},
           {"IMIE", 'C', 20, 0},
           {"NIP", 'C', 13, 0},
           {"UDZIAL", 'N', 6, 2},
           {"PIT5L", 'N', 1, 0},
       },
       {},
       false,
       true},
      {kMagazyn,
       {
           {std::string(kMagazyn), 'C', 10, 0},
           {"OPIS", 'C', 40, 0},
           {"TYP", 'N', 1, 0},
       },
       {kMagazyn},
       false,
       true},
      {kObrotyd,
       {
           {std::string(kSymbol), 'C', 3, 0},
           {"NUMER", 'C', 20, 0},
           {"DATA", 'D', 8, 0},
           {"KWOTA", 'N', 12, 2},
       }},
      {kKontrspec,
       {
           {std::string(kId), 'N', 10, 0},
           {std::string(kNazwa), 'C', 60, 0},
           {std::string(kSkrot), 'C', 20, 0},
       },
       {kNazwa},
       false,
       true},
      {kStawki,
       {
           {std::string(kSymbol), 'C', 4, 0},
           {std::string(kStawka), 'N', 6, 2},
           {"OPIS", 'C', 40, 0},
       },
       {},
       false,
       true},
      {kZpldruk,
       {
           {std::string(kNazwa), 'C', 40, 0},
           {std::string(kAdres), 'C', 60, 0},
           {std::string(kAktywna), 'L', 1, 0},
       },
       {},
       false,
       true},
  };
}

}  // namespace

// The list is built on the first call, which the language makes safe against several threads at
// once, and is not changed afterwards. Pointers and views into it, such as those FindDefinition
// and YearColumn return, therefore stay valid while the program runs normally.
const std::vector<TableDef>& Definitions() {
  static const std::vector<TableDef> definitions = Build();
  return definitions;
}

// Takes a bare table name in any case. A path does not match, which is why the functions below
// that accept one pass it through TableOfPath first. Null means the application does not define
// the table, and callers must expect that.
const TableDef* FindDefinition(std::string_view table) {
  for (const TableDef& def : Definitions()) {
    if (EqualsIgnoreCase(def.name, table)) return &def;
  }
  return nullptr;
}

// An empty view stands for two cases: a table without a definition, and a defined one with no year
// column. The view is not a copy; it refers to what the definition holds.
std::string_view YearColumn(std::string_view table) {
  const TableDef* def = FindDefinition(TableOfPath(table));
  return def != nullptr ? def->year_column : std::string_view();
}

// The result points into `def`, so it lives no longer than the definition passed in and its column
// list; null when no column has the name in any case.
const ColumnDef* FindColumn(const TableDef& def, std::string_view column) {
  for (const ColumnDef& c : def.columns) {
    if (EqualsIgnoreCase(c.name, column)) return &c;
  }
  return nullptr;
}

// The result runs parallel to `columns`: same length, same order, so an index into one serves for
// the other. A stored name takes the definition's spelling when it matches a defined column and no
// other stored column shares it. Columns the application does not define, and those of a table it
// does not know, keep their stored names.
std::vector<std::string> ShownColumnNames(std::string_view table,
                                          const std::vector<ColumnDef>& columns) {
  std::vector<std::string> shown;
  shown.reserve(columns.size());
  for (const ColumnDef& c : columns) shown.push_back(c.name);
  const TableDef* def = FindDefinition(TableOfPath(table));
  if (def == nullptr) return shown;
  // Both by name at once: the company table has a hundred and fifty columns.
  NameMap<const ColumnDef*> defined;
  // The map holds pointers into the definition's own columns, which outlive this call. Should a
  // definition repeat a name, emplace keeps the first, the one FindColumn would return too.
  for (const ColumnDef& c : def->columns) defined.emplace(c.name, &c);
  NameMap<int> seen;
  // Counted before any name is replaced and from the stored columns, so the result does not depend
  // on the order of the loop below.
  for (const ColumnDef& c : columns) ++seen[c.name];
  for (std::string& name : shown) {
    auto it = defined.find(name);
    // When two stored names are equal as keys, both have a count of 2 and keep their own spelling;
    // giving both the definition's would make them indistinguishable. The find cannot miss, since
    // each name here is still the stored one counted above.
    if (it != defined.end() && seen.find(name)->second == 1) name = it->second->name;
  }
  return shown;
}

// For a single name, without building the maps. It sees no other columns, so it cannot take
// repeated names into account as ShownColumnNames does. An undefined table or column gives back
// the name as passed.
std::string ShownColumnName(std::string_view table, std::string_view column) {
  const TableDef* def = FindDefinition(TableOfPath(table));
  const ColumnDef* defined = def != nullptr ? FindColumn(*def, column) : nullptr;
  // Both branches are views, so the name chosen is copied just once, into the string returned.
  return std::string(defined != nullptr ? std::string_view(defined->name) : column);
}

// The index counts in `columns` as passed, not in the definition, as a stored table may order its
// columns differently: with the key KONTO and stored columns BANK, konto the result is 1.
int KeyColumn(std::string_view table, const std::vector<ColumnDef>& columns) {
  const TableDef* def = FindDefinition(TableOfPath(table));
  // The same -1 answers for an unknown table, for one defined without a key, and below for a table
  // that lacks its key column; callers cannot tell them apart.
  if (def == nullptr || def->key.empty()) return -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EqualsIgnoreCase(columns[i].name, def->key)) return int(i);
  }
  return -1;
}

// Tells whether a value can identify a row. A date is judged by its own emptiness before IsEmpty
// is asked, so a blank date is no key.
bool IsKey(const Value& key) {
  if (key.IsDate()) return !key.AsDate().empty();
  return !IsEmpty(key);
}

// Tells whether a stored row already holds the key of a row being appended. The blank test comes
// first and looks at the appended value alone: a row without a key never counts as listed, even
// beside a stored one just as blank, so blank keys do not exclude each other.
bool ListsKey(const Value& stored, const Value& appended) {
  return IsKey(appended) && QueryValueMatches(stored, appended);
}

}  // namespace fl::host
