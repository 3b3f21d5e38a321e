// The firma program; see cli/commands.h.
#include <iostream>
#include <string_view>

#include "firma/cli/check_command.h"
#include "firma/cli/commands.h"

int main(int argc, char** argv) {
  // A job's process of `firma check`, where the system starts the program again for it.
  if (argc == 3 && std::string_view(argv[1]) == fl::cli::kCheckWorkerOption) {
    return fl::cli::RunCheckWorker(argv[2]);
  }
  return fl::cli::RunFirma(argc, argv, std::cout, std::cerr);
}
