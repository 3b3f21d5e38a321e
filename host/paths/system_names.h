// A std::filesystem::path and the narrow names the Env speaks (env.h): the bytes of the name
// on POSIX, UTF-8 where the system's names are UTF-16. A path's string() is neither on Windows
// (it is the process's ANSI code page there, which garbles every letter it lacks), so every
// crossing between the two goes through these.
//
// Thread safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fl::host::paths {

// The narrow name of a path.
std::string NarrowName(const std::filesystem::path& path);

// The path of a narrow name.
std::filesystem::path PathOfName(std::string_view name);

}  // namespace fl::host::paths
