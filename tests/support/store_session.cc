/*
 * Sets up an application session with a fixed date, years and folders over the caller's store,
 * then runs the selection in it. The constructor fills the globals before Select can run; Reports
 * and Setting then read the outcome from the same host.
 */
#include "firma/tests/support/store_session.h"

#include "firma/common/object.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl::testing {

StoreSession::StoreSession(host::Backend& store)
    : host(host::MemoryHost::New(&log, &store)), scope(*host) {
  host->SetToday(Date::FromYmd(2024, 6, 14));
  host->SetAvailableYears(Value::NewArray({Int(2022), Int(2023)}));
  host->set_journal(&journal);
  Globals& g = host->globals();
  g.Set("RokKsiegowy", Int(2024));
  g.Set("KatalogKorzenia", Str("C:\\Firmy\\Test"));
  g.Set("KatalogDanych", Str("C:\\Firmy\\Test\\2024"));
  ProvideApplicationGlobals(*host, {.month = 6});
}

std::optional<Error> StoreSession::Select() {
  try {
    WYBIERZTAFIRME();
  } catch (const ErrorException& e) {
    // Only ErrorException becomes a result; an exception of another type passes through to the
    // test.
    return e.error();
  }
  return std::nullopt;
}

std::vector<std::string> StoreSession::Reports() const {
  std::vector<std::string> out;
  for (const Error& e : host->reports()) out.push_back(e.Message());
  return out;
}

Value StoreSession::Setting(std::string_view name) {
  return Send(host->globals().Get("oUstawieniaFirmy"), "getNoIVar", {Str(std::string(name))});
}

}  // namespace fl::testing
