// The firma program; see cli/commands.h.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "firma/cli/check_command.h"
#include "firma/cli/commands.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {

// The arguments as UTF-8, the narrow names the program speaks everywhere: Windows gives main
// them in the process's ANSI code page, which lacks letters of many a path.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) {
      ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), n, nullptr, nullptr);
    }
    out.push_back(std::move(argument));
  }
  ::LocalFree(wide);
  return out;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // What the program prints is UTF-8; a console shows it so.
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments = Utf8Arguments();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  if (!arguments.empty()) {
    argc = int(arguments.size());
    argv = pointers.data();
  }
#endif
  // A job's process of `firma check`, where the system starts the program again for it.
  if (argc == 3 && std::string_view(argv[1]) == fl::cli::kCheckWorkerOption) {
    return fl::cli::RunCheckWorker(argv[2]);
  }
  return fl::cli::RunFirma(argc, argv, std::cout, std::cerr);
}
