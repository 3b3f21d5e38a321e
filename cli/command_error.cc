#include "firma/cli/command_error.h"

#include "firma/common/cp852.h"

namespace fl::cli {

CommandError::CommandError(ExitStatus status, const Error& error)
    : status_(status), message_(Cp852ToUtf8(error.Message())) {}

}  // namespace fl::cli
