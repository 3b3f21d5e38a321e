// One selection of a company on the real host of a data set, and what it leaves, as a program
// that embeds the library reads it: typed, in UTF-8, texts without the blanks that pad them to
// their columns.
//
//   auto host = fl::host::DataSetHost::Open({.root = "/srv/firma"});
//   fl::SelectionResult result = fl::Select(*host);
//   std::cout << result.firma_pelna << '\n';
//
// Thread safety. A selection runs on the thread that calls Select, on that host alone: two
// threads may each select on a host of their own at once (each thread has its own current host
// and error handler; the class objects are created once, under the class-registration lock).
// One host is used by one thread at a time. A result is a plain value, the caller's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firma/common/error.h"
#include "firma/common/value.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"

namespace fl {

struct SelectOptions {
  // The globals the application provides before the selection: oFirma and oUstawieniaFirmy
  // become new instances at every Select.
  ApplicationSetup application{};
  // lCicho: no warehouse-usage check and no refresh of the main window.
  bool quiet = false;
};

// Texts are UTF-8, and a text read from a column comes without its padding: trailing blanks
// are dropped (leading ones stay). A text that holds no string (the selection failed before
// it was set) is empty.
struct SelectionResult {
  // An error as the result gives it: the parts of an Error (firma/common/error.h) in UTF-8.
  struct Report {
    ErrorKind kind = ErrorKind::kRuntime;
    std::string operation;
    std::string table;
    std::string column;
    std::string description;
    std::string detail;
    std::string message;  // Error::Message, one line
  };
  // A change to stored data (host::Change): the values as Values, texts in UTF-8 without
  // their padding.
  struct Change {
    std::string table;
    int64_t record = 0;  // record number or SQL row key; 0 for a change of structure
    std::string column;  // empty for an appended record and a created table
    Value old_value;
    Value new_value;
    bool appended = false;
    std::string structure;  // "created", "added", "widened"; empty for a change of records
  };
  // A record another user held (host::HeldRecord).
  struct Held {
    std::string table;
    int64_t record = 0;
    std::string operation;  // "RECLOCK" (the write skipped) or "FORCERECLOCK" (refused)
  };
  // A partner of the company, as the selection read it from WSPOLNIK.
  struct Wspolnik {
    std::string imie;
    std::string nazwisko;
  };
  struct Setting {
    std::string name;
    Value value;  // a text in UTF-8 without its padding
  };

  // True when the selection returned; false when an error reached the caller, in `error`.
  bool completed = false;
  std::optional<Report> error;

  std::string firma;        // Firma: the company's short name
  std::string firma_pelna;  // FirmaPelna: its full name
  int64_t rok_ksiegowy = 0;
  int64_t miesiac_ksiegowy = 0;  // as the selection left it (clamped to 1..12)
  bool wvat = false;             // WVat: the company is a VAT payer
  // aWVAT: for each month of the year from January, whether the company pays VAT in it.
  std::vector<bool> awvat;
  // cDomyslnyMagazyn and what the selection read of it in MAGAZYN.
  struct Magazyn {
    std::string magazyn;         // cDomyslnyMagazyn: its code; empty for none
    std::string nazwa;           // cDomyslnyMagazynNazwa: its OPIS, trimmed; empty when not read
    std::optional<int64_t> typ;  // nDomyslnyMagazynTyp: its TYP, when read
  } domyslny_magazyn;
  std::vector<Wspolnik> awspolnik;  // oFirma:aWspolnik
  std::vector<Setting> ustawienia;  // oUstawieniaFirmy, in the order of USTAW's columns

  // What the host holds since it was opened or these were last taken from it (a program
  // that selects again and again on one host takes them between selections: TakeReports,
  // TakeNotifications, TakeChanges, TakeHeld): the reports of the selection's phases, the
  // notifications to the user, every change to stored data (in a read-only run, what a real
  // run would write) and the records another user held.
  std::vector<Report> reports;
  std::vector<std::string> notifications;
  std::vector<Change> changes;
  std::vector<Held> held;
};

// Runs one selection (WYBIERZTAFIRME) of the host's company and year on the calling thread:
// installs the host on the thread for the call, provides the application's globals, and returns
// what the selection left. An error that reaches the caller is in the result (completed
// false), with what was set before it; nothing is thrown for it.
SelectionResult Select(host::DataSetHost& host, const SelectOptions& options = {});

// What the host holds after a selection the program ran itself (WYBIERZTAFIRME on this host):
// `error` is the error that reached the program, nothing when the selection returned. Leaves
// everything in the host.
SelectionResult ResultOf(host::DataSetHost& host, const std::optional<Error>& error = {});

}  // namespace fl
