// The company settings object: class UstawieniaFirmy, a store of named settings without a
// fixed list, kept in the one record of table USTAW. Settings are read and assigned as
// attributes of the object; the object system hands them to getNoIVar and setNoIVar, which
// compare names exactly (letter case and blanks count).
#pragma once

#include <string_view>

#include "firma/common/value.h"
#include "firma/host/table_names.h"

namespace fl {

// The exported class function: the class object of UstawieniaFirmy, created once.
Value USTAWIENIAFIRMY();

using host::kUstaw;
inline constexpr std::string_view kEdekpodr = "EDEKPODR";
inline constexpr std::string_view kEdekpodk = "EDEKPODK";

}  // namespace fl
