// The POSIX Env (Linux), beside the Default() it gives. Built where FIRMA_POSIX is on.
//
// Thread safety: as Env's.
#pragma once

#include "firma/host/env/env.h"

namespace fl::host {

// The POSIX Env as it is on a kernel without openat2 (`openat2_error` ENOSYS) or under a filter
// that forbids it (EPERM): a path beneath a directory is opened one part at a time. For tests of
// that way; lives as long as the process.
Env& PosixEnvWithoutOpenat2(int openat2_error);

// The descriptor of a handle of a POSIX Env, for code that hands it to the system's own users
// (SQLite's unix VFS); AT_FDCWD for the working directory.
int DescriptorOf(Handle handle);
Handle HandleOf(int descriptor);

}  // namespace fl::host
