// WybierzTaFirme: makes a company current for the accounting year in RokKsiegowy. It finds or
// creates the company record of the year in FIRMA, spreads it into global variables and the
// company object in oFirma, consults side tables, repairs a few stored values under record
// locks, and reloads the settings in oUstawieniaFirmy.
//
// Thread safety: the selection runs on the calling thread, on that thread's host alone: threads
// with hosts of their own may select at the same time.
#pragma once

#include <string_view>

#include "firma/common/object.h"
#include "firma/common/value.h"

namespace fl {

// A global variable the selection writes for its callers: the description of the warehouse in
// cDomyslnyMagazyn.
inline constexpr std::string_view kCDomyslnyMagazynNazwa = "cDomyslnyMagazynNazwa";

// The exported procedure, called with no argument or with lCicho (a logical; true skips the
// warehouse-usage check and the refresh of the main window). Runs on the host installed on
// the calling thread (host::HostScope). Returns nil.
//
// A failing phase is reported to the diagnostics object and skipped. An error outside every
// phase goes to the error handler that was current on entry; on return, that handler is the
// current one again.
Value WYBIERZTAFIRME(Args args = {});

}  // namespace fl
