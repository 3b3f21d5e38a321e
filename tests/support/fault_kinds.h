// The failures the fault-injecting layers of the stores' tests play: an errno, or a read or
// write that moves fewer bytes than asked.
#pragma once

#include <cerrno>
#include <string>

namespace fl::testing {

// A pread or pwrite that moves half the bytes asked, as a system may when a signal comes.
inline constexpr int kShortTransfer = -1;

// The failures every layer plays, in the order the tests run them.
inline constexpr int kFailures[] = {EIO, ENOSPC, EACCES, EINTR, kShortTransfer};

// "EIO", "ENOSPC", "EACCES", "EINTR", "short transfer".
inline std::string FailureName(int failure) {
  switch (failure) {
    case EIO:
      return "EIO";
    case ENOSPC:
      return "ENOSPC";
    case EACCES:
      return "EACCES";
    case EINTR:
      return "EINTR";
    case kShortTransfer:
      return "short transfer";
    default:
      return "errno " + std::to_string(failure);
  }
}

}  // namespace fl::testing
