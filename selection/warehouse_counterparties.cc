// The warehouse-usage check for a company that has not decided whether it keeps warehouse
// management, the fiscal-printer flag, and the three special counterparties.
#include <cstdint>

#include "firma/common/expect.h"
#include "firma/selection/steps.h"

namespace fl::selection {

namespace {

// Twelve three-character symbols, used as one text: a stored symbol counts when it occurs in
// it, trailing blanks included.
constexpr std::string_view kWarehouseSymbols = "WZ |WZ+|KWZ|PZ |KPZ|BO |MM+|MM-|RR |KRR|RW |PW ";

// Code page 852. "Program nie wykrył żadnych dokumentów magazynowych służących do zarządzania
// gospodarką magazynową." CR LF CR LF "Program automatycznie wyłączył funkcjonalność
// prowadzenia gospodarki magazynowej." CR LF CR LF "Możesz ją nadal włączyć w opcjach
// programu: Administracja\Ustawienia\Opcje\Magazyn i sprzedaż\Kartoteka towarów."
constexpr std::string_view kWarehouseOffNotice =
    "Program nie wykry\x88 \xBE"
    "adnych dokument\xA2w magazynowych s\x88u\xBE\xA5"
    "cych do zarz\xA5"
    "dzania gospodark\xA5 magazynow\xA5."
    "\r\n\r\n"
    "Program automatycznie wy\x88\xA5"
    "czy\x88 funkcjonalno\x98\x86 prowadzenia gospodarki magazynowej."
    "\r\n\r\n"
    "Mo\xBE"
    "esz j\xA5 nadal w\x88\xA5"
    "czy\x86 w opcjach programu: Administracja\\Ustawienia\\Opcje\\Magazyn i sprzeda\xBE\\"
    "Kartoteka towar\xA2w.";

struct SpecialCounterparty {
  std::string_view global;
  std::string_view name;
  std::string_view short_name;
};

constexpr SpecialCounterparty kSpecialCounterparties[] = {
    {"cKontrahentIncydentalny", "Kontrahent incydentalny", "Incydentalny"},
    {"cKontrahentAnonimowy", "Kontrahent anonimowy", "Anonimowy"},
    {"cKontrahentBrak", "Brak kontrahenta", "Brak"},
};

// For each byte, the positions in the symbols text where it stands, one bit each: the text
// is shorter than 64 bytes.
struct SymbolPositions {
  uint64_t of[256] = {};
};

constexpr SymbolPositions PositionsIn(std::string_view text) {
  SymbolPositions p;
  for (size_t i = 0; i < text.size(); ++i) p.of[static_cast<unsigned char>(text[i])] |= 1ull << i;
  return p;
}

static_assert(kWarehouseSymbols.size() < 64);
constexpr SymbolPositions kSymbolPositions = PositionsIn(kWarehouseSymbols);

// Containment as the host's substring operator has it: an empty symbol occurs nowhere. Bit p
// of `starts` stays set while the symbol's first bytes stand in the text from position p on;
// a byte beyond the end of the text stands nowhere, so a symbol that would run past it fails.
bool IsWarehouseSymbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > kWarehouseSymbols.size()) return false;
  uint64_t starts = kSymbolPositions.of[static_cast<unsigned char>(symbol[0])];
  for (size_t i = 1; i < symbol.size() && starts != 0; ++i) {
    starts &= kSymbolPositions.of[static_cast<unsigned char>(symbol[i])] >> i;
  }
  return starts != 0;
}

bool Answer(const Value& v) { return v.IsLogical() && v.AsLogical(); }

void DecideWarehouseManagement(Selection& s) {
  bool found = false;
  bool failed = false;
  bool stop = false;
  int64_t count = 0;
  Value documents = Send(s.host.ENUMERATORREKORDOW(), "new", {Str(std::string(host::kObrotyd))});
  Send(documents, "Otworz");
  // Sent once per document: looked up once.
  Message next("Nastepny");
  while (Answer(next(documents))) {
    ++count;
    // A document whose symbol cannot be read makes the whole check undecided.
    if (RunSilently([&] {
          if (IsWarehouseSymbol(
                  ExpectString(s.Column(host::kSymbol), {"", host::kObrotyd, host::kSymbol}))) {
            found = true;
            stop = true;
          }
        })) {
      failed = true;
    }
    if (stop) break;
  }
  Send(documents, "Zamknij");
  Send(s.host.KONTEKSTZBIORU(), "zamknijWszystkie");
  if (failed || count == 0) return;
  Send(s.host.ClassByName("OpcjeGospodarkiMagazynowej"), "zapiszDoBazyDanych", {Bool(found)});
  if (!found) s.host.POWIADOMIENIE(kWarehouseOffNotice);
  s.SetAttr("gospodarkaMagazynowa", Bool(found));
}

}  // namespace

void WarehouseCheckAndCounterparties(Selection& s) {
  if (s.Attr("gospodarkaMagazynowa").IsNil() && !s.lCicho) DecideWarehouseManagement(s);

  // Receipts from a fiscal printer are booked through the warehouse.
  if (IsEmpty(s.Attr("gospodarkaMagazynowa"))) s.SetGlobal(kLDrukarkaFiskalna, Bool(false));

  // The plan of special counterparties may be unavailable (no counterparty table yet): the
  // globals then keep their values and the selection goes on.
  RunSilently([&] {
    Value plan = s.host.Evaluate("PlanKlientowSpecjalnych()");
    for (const SpecialCounterparty& c : kSpecialCounterparties) {
      Value v = Send(plan, "Pobierz", {Str(std::string(c.name))});
      s.SetGlobal(c.global, v);
      if (IsEmpty(v)) {
        s.SetGlobal(c.global, Send(plan, "Stworz",
                                   {Str(std::string(c.name)), Str(std::string(c.short_name))}));
      }
    }
  });
}

}  // namespace fl::selection
