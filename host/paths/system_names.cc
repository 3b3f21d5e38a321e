/*
 * Converts paths to narrow names and back, the path's own character type choosing the branch at
 * compile time.
 */
#include "firma/host/paths/system_names.h"

namespace fl::host::paths {

std::string NarrowName(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return path.string();
  } else {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  }
}

std::filesystem::path PathOfName(std::string_view name) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(name);
  } else {
    // The char8_t elements mark the bytes as UTF-8; from plain char the constructor would assume
    // the ANSI code page.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  }
}

}  // namespace fl::host::paths
