// The host: everything outside the company library. The library reaches tables, files, the
// user and the application's other modules only through this interface, so the same logic
// runs on a real host (DBF files, SQL databases) and on the in-memory test host.
//
// Operations keep the host's names. Every failure is raised through the current error handler
// (common/error.h) with an error object naming the operation, the table and the column; an
// operation returns only when it succeeded. Expected outcomes (a refused lock, a query without
// rows, a table that could not be opened by the three-argument OTWORZZBIOR) are results.
//
// Work areas: open tables are numbered from 1. One of them is the selected table; every column
// read or write, lock, append, skip and end test acts on the selected table and its current
// record. Area 0 means "no table selected".
//
// Thread safety: a host is used by one thread at a time. Each thread has its own current host
// (HostScope), so hosts of their own may run the library in different threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "firma/common/globals.h"
#include "firma/common/object.h"
#include "firma/common/value.h"

namespace fl::host {

// The text of a query with "{1}" standing for a value passed beside it. It can be made only
// from a string literal, so a value can never be spliced into the text: the host binds it.
class QueryTemplate {
 public:
  template <size_t N>
  consteval QueryTemplate(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // ---- Table engine ----

  // Number of the selected work area; 0 when none is selected.
  virtual int SELECT() = 0;
  // Selects the work area again. An area that is no longer open leaves no table selected.
  virtual void DBSELECTAREA(int area) = 0;
  // Value of the column in the current record of the selected table. Raises when no table is
  // selected or the table lacks the column. At end of file the blank value of the column's kind.
  virtual Value ReadColumn(std::string_view column) = 0;
  // Stores the value in the column of the current record; the caller holds the record lock.
  // Raises when the value does not fit the column or there is no current record.
  virtual void WriteColumn(std::string_view column, const Value& value) = 0;
  // Position of the column, counted from 1; 0 when the selected table has no such column.
  virtual int FIELDPOS(std::string_view column) = 0;
  // Value of the column at the position; raises for a position out of range.
  virtual Value FIELDGET(int position) = 0;
  // Stores the value at the position; position 0 writes nothing and raises nothing.
  virtual void FIELDPUT(int position, const Value& value) = 0;
  // One entry per column: {name, kind letter, width, decimals}.
  virtual Value DBSTRUCT() = 0;
  // True when the selected table has no current record (empty, or moved past the last).
  // The host's EOF(); spelled so because EOF is a macro of the C library.
  virtual bool Eof() = 0;
  // Moves the current record to the next one.
  virtual void DBSKIP() = 0;
  // True when the file (full path with extension) exists.
  virtual bool FEXISTS(std::string_view path) = 0;

  // ---- Data-access library ----

  // Opens the table (bare name or path without extension) in a free area, selects it and
  // positions it on its first record. Raises when it cannot.
  virtual void OTWORZZBIOR(std::string_view table) = 0;
  // As above, but answers -1 instead of raising when the table cannot be opened; otherwise
  // the area number.
  virtual int OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) = 0;
  // Closes the selected table, releasing any record lock still held on it.
  virtual void ZAMKNIJZBIOR() = 0;
  // Asks once for the lock of the current record; true when this area now holds it.
  [[nodiscard]] virtual bool RECLOCK() = 0;
  // Returns with the current record locked; raises when the lock is not granted in time.
  virtual void FORCERECLOCK() = 0;
  // Releases the record lock of the selected table; changes are stored.
  virtual void RECUNLOCK() = 0;
  // Appends an empty record to the selected table or query result, current and locked.
  virtual void RECAPPEND(const Value& lock) = 0;
  // True when the table lives in the SQL database.
  virtual bool XDLISSQLTABLE(std::string_view table) = 0;
  // True when the query yields at least one row.
  virtual bool XQLEXISTS(std::string_view query) = 0;
  // Runs the statement; its rows become the selected table, ready for RECAPPEND.
  virtual void XQL(std::string_view statement) = 0;
  // Runs the query with the value bound for "{1}"; true when a row matched, which is then the
  // current record. Raises for a query shape the host does not know.
  virtual bool XQL(QueryTemplate query, const Value& value) = 0;
  // Releases the result of the last XQL and selects the table selected before it.
  virtual void XQLCLOSE() = 0;
  // Brings the table at the path (without extension) to the application's current definition.
  virtual void XDLSTRUCTUREUPDATE(std::string_view path) = 0;
  // Shows the message (lines separated by CR LF) to the user.
  virtual void POWIADOMIENIE(std::string_view message) = 0;
  virtual void STABLEEVENTS() = 0;
  // The table-pool object; its method zamknijWszystkie closes every table of the pool.
  virtual Value PULAZBIOROW() = 0;

  // ---- Core library ----

  // The diagnostics object: trace(text), raportujBlad(error object).
  virtual Value DIAGNOSTYKA() = 0;
  // The label-printer class object (the same object at every call).
  virtual Value ZPLPRINTER() = 0;
  // The record-enumerator class: new(table), Otworz, Nastepny, Zamknij.
  virtual Value ENUMERATORREKORDOW() = 0;
  // The table-context class object: zamknijWszystkie.
  virtual Value KONTEKSTZBIORU() = 0;

  // ---- Accounting-basics library ----

  // The registers class object (ewidencjeAktywne, numerEwidencji, opisEwidencji).
  virtual Value EWIDENCJE() = 0;
  // The VAT-rates class object: Wczytaj.
  virtual Value STAWKIVAT() = 0;
  // The partner class: new gives a partner object (nazwisko, imie).
  virtual Value WSPOLNIK() = 0;
  // The accounting-functions class object: zmianaWDokumentachKsiegowych(table).
  virtual Value FUNKCJEKSIEGOWE() = 0;

  // ---- Names resolved at run time ----

  // Evaluates a name at run time: "Diagnostyka()", "PlanKlientowSpecjalnych()",
  // "DaneRoczne()". Raises when the name is unknown.
  virtual Value Evaluate(std::string_view expression) = 0;
  // The class of that name ("OpcjeGospodarkiMagazynowej"). Raises when unknown.
  virtual Value ClassByName(std::string_view name) = 0;

  // ---- Process ----

  // The global variable table; owned by the host.
  virtual Globals& globals() = 0;
  // Today's date from the host's clock.
  virtual Date Today() = 0;
};

// Its decimal digits without blanks: 2024 -> "2024".
std::string STRTRIM(int64_t n);
std::string STRTRIM(const Value& n);

// The host of the calling thread. The host application installs it with a HostScope before it
// calls into the library; the exported functions take no host argument, as the application
// calls them. Raises an internal error when none is installed.
Host& Current();

class HostScope {
 public:
  explicit HostScope(Host& host);
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  Host* previous_;
};

}  // namespace fl::host
