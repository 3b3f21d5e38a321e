// The company object: class Firma with its 85 attributes, the VAT-payer month calendar
// (UaktualnijWVAT, CzyWVAT, CzyWVATWogole) and the ledger-variant query (PobierzRodzajPKPiR).
//
// Thread safety: FIRMA may be called from any thread: the class is created once, under the
// class-registration lock, and then only read. An instance (oFirma) is used by one thread at a
// time, the one that selects on its host.
#pragma once

#include <string_view>
#include <vector>

#include "firma/common/host_globals.h"
#include "firma/common/value.h"

namespace fl {

// The exported class function: the class object of Firma, created at the first call under the
// class-registration lock and the same object at every later call.
Value FIRMA();

// The attributes, in declaration order, with the defaults that init assigns.
struct FirmaAttribute {
  std::string_view name;
  Value (*make_default)();  // nullptr: init leaves the attribute nil
};
const std::vector<FirmaAttribute>& FirmaAttributes();

// The global variable that the company object writes; those it reads are the host's
// (common/host_globals.h).
inline constexpr std::string_view kAWVAT = "aWVAT";

}  // namespace fl
