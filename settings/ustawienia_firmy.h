// The company settings object: class UstawieniaFirmy, a store of named settings without a
// fixed list, kept in the one record of table USTAW. Settings are read and assigned as
// attributes of the object; the object system hands them to getNoIVar and setNoIVar, which
// compare names exactly (letter case and blanks count).
//
// Thread safety: USTAWIENIAFIRMY may be called from any thread: the class is created once, under
// the class-registration lock, and then only read. An instance (oUstawieniaFirmy) is used by one
// thread at a time, the one that selects on its host.
#pragma once

#include <string_view>
#include <vector>

#include "firma/common/value.h"
#include "firma/host/table_names.h"

namespace fl {

// The exported class function: the class object of UstawieniaFirmy, created once.
Value USTAWIENIAFIRMY();

// A setting as an instance of UstawieniaFirmy holds it.
struct Setting {
  Value name;  // as loaded or assigned: a string, code page 852
  Value value;
};
// The settings of the instance `settings` holds, in their order: those wczytaj loaded in the
// order of USTAW's columns, then those assigned since under new names. Nothing for a Value
// that is no instance of UstawieniaFirmy.
std::vector<Setting> SettingsOf(const Value& settings);

using host::kUstaw;
inline constexpr std::string_view kEdekpodr = "EDEKPODR";
inline constexpr std::string_view kEdekpodk = "EDEKPODK";

}  // namespace fl
