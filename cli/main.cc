// The firma program; see cli/commands.h.
#include <iostream>

#include "firma/cli/commands.h"

int main(int argc, char** argv) { return fl::cli::RunFirma(argc, argv, std::cout, std::cerr); }
