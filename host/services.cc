// The host's services:
//   - the errors its operations raised that no report showed (Outward in the header, Note,
//     Unnote, suppressed),
//   - what the services received (traces, reports, notifications, events) and its takes,
//   - the service objects: table pool, diagnostics, label printer, record enumerator, table
//     context, registers, VAT rates, partners, accounting functions, the names resolved at run
//     time (Evaluate, ClassByName) and the plan of special counterparties and the years, each
//     asking the data set for the data behind it.
#include "firma/host/services.h"

#include <optional>
#include <utility>

#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/common/scope_exit.h"
#include "firma/host/store_errors.h"

namespace fl::host {

namespace {

// Lets a method read an argument by position without checking how many were passed: with one
// argument given, Arg(args, 1) is an empty Value rather than a read past the end.
Value Arg(Args args, size_t i) { return i < args.size() ? args[i] : Value(); }

// The work area of a record enumerator over a table that does not exist.
constexpr int64_t kNoTable = -1;

// A class object with one class-level method.
Value SingleMethodClass(std::string cls, std::string method, std::function<Value(Args)> body) {
  // The lambda keeps its own copy of body, since the method is called long after this function has
  // returned. The Object it receives is dropped, so a body reaches state only through what it
  // captured.
  return Value::OfObject(ClassBuilder(std::move(cls))
                             .Method(std::move(method), MethodLevel::kClass,
                                     [body](Object&, Args args) { return body(args); })
                             .Build());
}

[[noreturn]] void RaiseUnknown(std::string_view operation, std::string_view what,
                               std::string_view name) {
  // The error is of kind not found, the kind Note passes over. Callers rely on this never
  // returning: Evaluate ends with it and has no return after it.
  RaiseFor(ErrorKind::kNotFound, operation, "", name,
           "unknown " + std::string(what) + " " + std::string(name));
}

bool SameError(const Error& a, const Error& b) {
  // Two errors are the same only when all six of these fields agree, so one failure met on two
  // tables makes two entries in noted_.
  return a.kind == b.kind && a.operation == b.operation && a.table == b.table &&
         a.column == b.column && a.description == b.description && a.detail == b.detail;
}

}  // namespace

// Each error once, with the times it was raised and not yet reported: the same failure met
// twice, once dropped and once reported, is still one that was dropped.
void Services::Note(const Error& error) {
  // Leaving before the search means such an error never gets an entry, so a later report of it
  // finds nothing to take off.
  if (error.kind == ErrorKind::kNotFound) return;
  for (Noted& n : noted_) {
    if (SameError(n.error, error)) {
      // Raised twice and reported once, the count goes 1, 2, 1, and suppressed() still lists the
      // error, once.
      ++n.unreported;
      return;
    }
  }
  // New entries go to the end and repeats only raise a count, which keeps the list in the order
  // first raised.
  noted_.push_back({error, 1});
}

void Services::Unnote(const Error& error) {
  for (Noted& n : noted_) {
    // The test for more than zero keeps a report of an error that was never noted, or already
    // taken off, from driving the count to -1, where the next raise would bring it back to 0 and
    // go unseen. An entry that falls to 0 stays in the list and keeps its place if the error is
    // raised again.
    if (SameError(n.error, error) && n.unreported > 0) {
      --n.unreported;
      return;
    }
  }
}

std::vector<Error> Services::suppressed() const {
  std::vector<Error> out;
  for (const Noted& n : noted_) {
    // One copy per entry whatever its count: an error with 3 unreported raises appears once.
    if (n.unreported > 0) out.push_back(n.error);
  }
  return out;
}

std::vector<Error> Services::TakeSuppressed() {
  std::vector<Error> out = suppressed();
  // Entries already at 0 go too, so the order first raised starts afresh after a take.
  noted_.clear();
  return out;
}

// Takes off one raise, as a report does: an error raised twice that reached the caller once is
// still listed.
void Services::ReachedCaller(const Error& error) { Unnote(error); }

// Uses log_ without a null test, so a caller must already know that a log was given.
void Services::LogEntry(std::string_view entry) { log_->Add(std::string(entry)); }

void Services::LogCall(std::string_view call, std::initializer_list<Value> args) {
  log_->Add(FormatCall(call, args));
}

void Services::RecordEvent(std::string event) {
  // Logged before the move below, which leaves event without its text.
  Log(event);
  events_.push_back(std::move(event));
}

// The exchange hands over the lines and leaves an empty list in one step, without copying them.
std::vector<std::string> Services::TakeTraces() { return std::exchange(traces_, {}); }

std::vector<Error> Services::TakeReports() { return std::exchange(reports_, {}); }

std::vector<std::string> Services::TakeNotifications() { return std::exchange(notifications_, {}); }

std::vector<std::string> Services::TakeEvents() { return std::exchange(events_, {}); }

void Services::POWIADOMIENIE(std::string_view message) { notifications_.emplace_back(message); }

// Goes straight to the event list; RecordEvent would write it to the call log as well.
void Services::STABLEEVENTS() { events_.push_back("STABLEEVENTS()"); }

Value Services::PULAZBIOROW() {
  // The object is built on first use and kept, so each later call gives the same one. The method
  // captures this, so it must not be called once the host is gone. The other service objects here
  // follow the same pattern.
  if (pool_.IsNil()) {
    pool_ = SingleMethodClass("PulaZbiorow", "zamknijWszystkie", [this](Args) {
      // Recorded before the close, so the event is there even when CloseAll raises.
      RecordEvent("PulaZbiorow:zamknijWszystkie()");
      Outward([&] { areas_.CloseAll("PulaZbiorow:zamknijWszystkie"); });
      return Value();
    });
  }
  return pool_;
}

Value Services::DIAGNOSTYKA() { return Diagnostics(); }

void Services::Notice(const Error& error) {
  // Sent through the object's own method, so a notice takes the same path as a report from the
  // library: call log, Unnote, then reports_.
  Send(DIAGNOSTYKA(), "raportujBlad", {ErrorValue(error)});
}

Value Services::Diagnostics() {
  if (diagnostics_.IsNil()) {
    diagnostics_ = ClassBuilder("Diagnostyka")
                       .Method("trace", MethodLevel::kInstance,
                               [this](Object&, Args args) {
                                 Value line = Arg(args, 0);
                                 Log("Diagnostyka:trace", {line});
                                 // A string is kept as it is, anything else as its Repr, so a call
                                 // without an argument still leaves a line.
                                 traces_.push_back(line.IsString() ? line.AsString() : Repr(line));
                                 LogLine("trace " + traces_.back());
                                 return Value();
                               })
                       .Method("raportujBlad", MethodLevel::kInstance,
                               [this](Object&, Args args) {
                                 // An argument that does not convert to an error is still
                                 // reported: it becomes a default Error with the argument's Repr
                                 // as its description.
                                 std::optional<Error> e = ErrorFromValue(Arg(args, 0));
                                 Error error = e ? *e : Error{};
                                 if (!e) error.description = Repr(Arg(args, 0));
                                 Log("Diagnostyka:raportujBlad(" + error.Message() + ")");
                                 // Must come before the move into reports_, which empties error;
                                 // for the same reason the line logged afterwards is read from
                                 // reports_.back().
                                 Unnote(error);
                                 reports_.push_back(std::move(error));
                                 LogLine("report " + reports_.back().Message());
                                 return Value();
                               })
                       .Build()
                       ->New();
  }
  return diagnostics_;
}

Value Services::ZPLPRINTER() {
  if (printer_.IsNil()) {
    printer_ = Value::OfObject(ClassBuilder("ZplPrinter")
                                   .ClassAttribute("skonfigurowana")
                                   .Method("czySkonfigurowana", MethodLevel::kClass,
                                           [this](Object&, Args) {
                                             Log("ZplPrinter:czySkonfigurowana()");
                                             // The data set is asked at each call and the answer
                                             // is not kept here, nor written to skonfigurowana.
                                             return Bool(Outward([&] {
                                               return data_set_.LabelPrinterConfigured(areas_);
                                             }));
                                           })
                                   .Build());
  }
  return printer_;
}

Value Services::ENUMERATORREKORDOW() {
  // What is kept is the class. Each enumerator made from it has its own slots, so several can run
  // at once without sharing a position flag.
  if (!enumerator_.IsNil()) return enumerator_;
  // Slots: the table, its work area once open (-1 for a table that does not exist), whether
  // the first record was given out.
  enumerator_ = Value::OfObject(
      ClassBuilder("EnumeratorRekordow")
          .Attribute("tabela", Visibility::kHidden)
          .Attribute("obszar", Visibility::kHidden)
          .Attribute("rozpoczety", Visibility::kHidden)
          .Method("init", MethodLevel::kInstance,
                  [this](Object& self, Args args) {
                    Log("EnumeratorRekordow:new", {Arg(args, 0)});
                    // Slot numbers follow the order of the Attribute calls above; reordering those
                    // means changing every Slot index below.
                    self.Slot(0) = Arg(args, 0);
                    // 0 stands for not open, which Nastepny refuses; it is distinct from kNoTable,
                    // which means opened but without a table.
                    self.Slot(1) = Int(0);
                    self.Slot(2) = Bool(false);
                    return Value();
                  })
          .Method("Otworz", MethodLevel::kInstance,
                  [this](Object& self, Args) {
                    Log("EnumeratorRekordow:Otworz()");
                    // Checked here and not in init, so making an enumerator with a wrong argument
                    // succeeds and only opening it raises.
                    if (!self.Slot(0).IsString()) {
                      RaiseRuntime("Otworz", "", "", "the enumerator was given no table");
                    }
                    // A table that does not exist holds no records, as an empty one; a
                    // table that exists but cannot be read stays an error.
                    int area = Outward([&] {
                      // Comes before the open so that the table is looked up in the stores of the
                      // year the application names now, not of one it has left.
                      data_set_.FollowTheYear();
                      return areas_.OpenIfExists(self.Slot(0).AsString(), /*context=*/true);
                    });
                    // Every negative answer is stored as kNoTable, the one value Nastepny and
                    // Zamknij test for.
                    self.Slot(1) = Int(area < 0 ? kNoTable : area);
                    return Value();
                  })
          .Method("Nastepny", MethodLevel::kInstance,
                  [this](Object& self, Args) {
                    Log("EnumeratorRekordow:Nastepny()");
                    const int64_t area = self.Slot(1).AsWhole();
                    if (area == 0) {
                      RaiseRuntime("Nastepny", "", "", "the enumerator is not open");
                    }
                    // Tested before the selection below, as -1 is no work area to select.
                    if (area == kNoTable) return Bool(false);
                    // The library may have selected another area since the last call, so the
                    // enumerator selects its own each time, and leaves it selected for the caller
                    // to read the record.
                    areas_.DBSELECTAREA(int(area));
                    // Called once per record: the flag is written only the first time.
                    Value& started = self.Slot(2);
                    return Bool(Outward([&] {
                      // The first call must not skip, or the first record would be lost. With two
                      // records: call 1 stays and gives true, call 2 skips and gives true, call 3
                      // skips past the end and gives false. An empty table gives false on call 1.
                      if (started.AsLogical()) {
                        areas_.DBSKIP();
                      } else {
                        started = Bool(true);
                      }
                      return !areas_.Eof();
                    }));
                  })
          .Method("Zamknij", MethodLevel::kInstance,
                  [this](Object& self, Args) {
                    Log("EnumeratorRekordow:Zamknij()");
                    int area = int(self.Slot(1).AsWhole());
                    // Reset before the close, so the enumerator counts as closed even if CloseArea
                    // raises.
                    self.Slot(1) = Int(0);
                    // No work area was opened for a missing table, so there is nothing to close.
                    if (area != kNoTable) {
                      Outward([&] { areas_.CloseArea(area, "EnumeratorRekordow:Zamknij"); });
                    }
                    return Value();
                  })
          .Build());
  return enumerator_;
}

Value Services::KONTEKSTZBIORU() {
  if (context_.IsNil()) {
    context_ = SingleMethodClass("KontekstZbioru", "zamknijWszystkie", [this](Args) {
      Log("KontekstZbioru:zamknijWszystkie()");
      // Calls CloseContext where the pool's method of the same name calls CloseAll, and leaves a
      // call log entry but no event.
      Outward([&] { areas_.CloseContext("KontekstZbioru:zamknijWszystkie"); });
      return Value();
    });
  }
  return context_;
}

Value Services::EWIDENCJE() {
  if (registers_.IsNil()) {
    // Attributes without methods: the values live on the class object itself, and as that is kept
    // in registers_, they last as long as the host.
    registers_ = Value::OfObject(ClassBuilder("Ewidencje")
                                     .ClassAttribute("ewidencjeAktywne")
                                     .ClassAttribute("numerEwidencji")
                                     .ClassAttribute("opisEwidencji")
                                     .Build());
  }
  return registers_;
}

Value Services::STAWKIVAT() {
  if (rates_.IsNil()) {
    rates_ = Value::OfObject(
        ClassBuilder("StawkiVat")
            .ClassAttribute("aStawki")
            .Method("Wczytaj", MethodLevel::kClass,
                    [this](Object&, Args) {
                      Log("StawkiVat:Wczytaj()");
                      Outward([&] {
                        // No value leaves aStawki as it was, while an empty array replaces it.
                        if (std::optional<Array> rates = data_set_.VatRates(areas_)) {
                          // rates_ is read when the method runs, by which time it holds the
                          // finished class, so the rates land on the object the library was given.
                          SetAttr(rates_, "aStawki", Value::NewArray(std::move(*rates)));
                        }
                      });
                      return Value();
                    })
            .Build());
  }
  return rates_;
}

Value Services::WSPOLNIK() {
  if (partner_.IsNil()) {
    partner_ =
        Value::OfObject(ClassBuilder("Wspolnik").Attribute("nazwisko").Attribute("imie").Build());
  }
  return partner_;
}

Value Services::FUNKCJEKSIEGOWE() {
  if (functions_.IsNil()) {
    functions_ =
        SingleMethodClass("FunkcjeKsiegowe", "zmianaWDokumentachKsiegowych", [this](Args args) {
          // The announcement is only recorded, with its first argument; no data is touched.
          RecordEvent(FormatCall("FunkcjeKsiegowe:zmianaWDokumentachKsiegowych", {Arg(args, 0)}));
          return Value();
        });
  }
  return functions_;
}

Value Services::Evaluate(std::string_view expression) {
  // Tested before the known names, so a name listed here fails even if it is one of the three
  // answered below.
  if (failing_names_.count(expression) > 0) {
    RaiseRuntime("Evaluate", "", std::string(expression), "cannot evaluate");
  }
  // The expression is not parsed: the whole text is compared, parentheses included, so
  // "diagnostyka()" matches and "Diagnostyka" does not.
  if (EqualsIgnoreCase(expression, "Diagnostyka()")) return Diagnostics();
  if (EqualsIgnoreCase(expression, "PlanKlientowSpecjalnych()")) return Plan();
  if (EqualsIgnoreCase(expression, "DaneRoczne()")) return YearData();
  RaiseUnknown("Evaluate", "name", expression);
}

Value Services::ClassByName(std::string_view name) {
  // The only class resolved by name; the others are reached through their own operations.
  if (!EqualsIgnoreCase(name, "OpcjeGospodarkiMagazynowej")) {
    RaiseUnknown("ClassByName", "class", name);
  }
  if (warehouse_options_.IsNil()) {
    warehouse_options_ =
        SingleMethodClass("OpcjeGospodarkiMagazynowej", "zapiszDoBazyDanych", [this](Args args) {
          Value decision = Arg(args, 0);
          Log("OpcjeGospodarkiMagazynowej:zapiszDoBazyDanych", {decision});
          // A missing argument is refused here too, as it arrives as an empty Value. The check
          // stands before the store, so a wrong kind never changes the saved decision.
          if (!decision.IsLogical()) {
            RaiseRuntime("zapiszDoBazyDanych", "", "",
                         "expected logical, got " + std::string(KindName(decision.kind())));
          }
          Outward([&] { data_set_.StoreWarehouseDecision(areas_, decision.AsLogical()); });
          return Value();
        });
  }
  return warehouse_options_;
}

Value Services::Plan() {
  if (plan_.IsNil()) {
    plan_ = ClassBuilder("PlanKlientowSpecjalnych")
                .Method("Pobierz", MethodLevel::kInstance,
                        [this](Object&, Args args) {
                          Log("PlanKlientowSpecjalnych:Pobierz", {Arg(args, 0)});
                          // Outward passes on the value its body returns, so the data set's
                          // answer, empty or not, goes to the library unchanged. Nothing is cached
                          // here: each call asks the data set again.
                          return Outward([&] {
                            return data_set_.FindSpecialCounterparty(areas_, Arg(args, 0));
                          });
                        })
                .Method("Stworz", MethodLevel::kInstance,
                        [this](Object&, Args args) {
                          Log("PlanKlientowSpecjalnych:Stworz", {Arg(args, 0), Arg(args, 1)});
                          // Missing arguments reach the data set as empty Values; no check is made
                          // at this level.
                          return Outward([&] {
                            return data_set_.CreateSpecialCounterparty(areas_, Arg(args, 0),
                                                                       Arg(args, 1));
                          });
                        })
                .Build()
                ->New();
  }
  return plan_;
}

Value Services::YearData() {
  if (year_data_.IsNil()) {
    year_data_ = ClassBuilder("DaneRoczne")
                     .Method("DostepneLata", MethodLevel::kInstance,
                             [this](Object&, Args) {
                               Log("DaneRoczne:DostepneLata()");
                               // Only the DaneRoczne object is kept, not the list, so each call
                               // gets the data set's current answer.
                               return Outward([&] { return data_set_.AvailableYears(); });
                             })
                     .Build()
                     ->New();
  }
  return year_data_;
}

}  // namespace fl::host
