# What the platform gives the build, found by compiling against it rather than by its name.
#
# FIRMA_POSIX: the POSIX calls, with Linux's open-file-description locks, renameat2 and pipe2,
# that the POSIX Env (host/env/env_posix.cc) makes, and that the SQLite store's VFS and the
# PostgreSQL module rely on.
#
# FIRMA_ENV: the platform has an Env, the POSIX one or the Windows one (env_windows.cc): the
# table engine, the real host and the command are built on it. Without one, only the library,
# the in-memory host, the SQL stores' common core, the Env's interface and the library's tests
# build.
#
# FIRMA_SQLITE: the SQLite store, where the system's SQLite is found (Debian: libsqlite3-dev). A
# build without it has a store that refuses every database, saying so. FIRMA_POSTGRES: the
# PostgreSQL store's module (libpq), built on POSIX only; elsewhere the real host keeps the
# module's interface and tells that no module is there.
#
# What the tests need of the system (FIRMA_TEST_CAPABILITIES), each 0 or 1 as a compile
# definition of every test (through test_helpers), so that a test is left out for the facility
# it lacks, whatever the platform is called:
#   FIRMA_HAVE_FORK  fork, waitpid and pipes: the helpers Fork, Wait and Signal.
#   FIRMA_HAVE_POSIX_FILES  what a test makes or looks at on disk with POSIX's own calls:
#                    symbolic and hard links, FIFOs, permission bits, nanosecond times of stat,
#                    /proc/self/fd, open-file-description locks taken by hand.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles([=[
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
int main() {
  int fd = open("f", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  char byte = 0;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  struct stat st;
  struct winsize size;
  struct sigaction action = {};
  int fds[2];
  DIR* dir = opendir(".");
  return int(pread(fd, &byte, 1, 0) + pwrite(fd, &byte, 1, 0)) + fsync(fd) +
         fcntl(fd, F_OFD_SETLK, &lock) + fchown(fd, uid_t(-1), gid_t(-1)) + fchmod(fd, 0600) +
         lstat("f", &st) + (realpath("f", nullptr) == nullptr) +
         renameat2(AT_FDCWD, "f", AT_FDCWD, "g", RENAME_NOREPLACE) + (readdir(dir) == nullptr) +
         closedir(dir) + pipe2(fds, O_CLOEXEC) + poll(nullptr, 0, 0) +
         int(waitpid(fork(), nullptr, WNOHANG)) + kill(0, 0) +
         sigaction(SIGINT, &action, nullptr) + ioctl(1, TIOCGWINSZ, &size) +
         (dlopen("m", RTLD_NOW) == nullptr);
}
]=] FIRMA_HAVE_POSIX_CALLS)
option(FIRMA_POSIX "Build the POSIX Env and the parts that call the POSIX system directly (the \
SQLite store's VFS, the PostgreSQL module)" ${FIRMA_HAVE_POSIX_CALLS})
if(FIRMA_POSIX OR WIN32)
  set(FIRMA_ENV ON)
else()
  set(FIRMA_ENV OFF)
  message(STATUS "no Env for this platform: the table engine, the SQLite and PostgreSQL stores, "
                 "the real host and the firma command are not built")
endif()
set(FIRMA_SQLITE ${FIRMA_POSIX})
set(FIRMA_POSTGRES ${FIRMA_POSIX})
if(FIRMA_ENV AND NOT FIRMA_SQLITE)
  message(STATUS "FIRMA_SQLITE is off: data sets in SQLite databases are refused")
endif()

check_cxx_source_compiles([=[
#include <sys/wait.h>
#include <unistd.h>
int main() {
  int fds[2];
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  return pipe(fds) + int(waitpid(pid, nullptr, 0));
}
]=] FIRMA_HAVE_FORK)
check_cxx_source_compiles([=[
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
int main() {
  struct stat st;
  struct flock lock = {};
  char text[16];
  return symlink("a", "b") + link("a", "c") + mkfifo("d", 0666) + chmod("a", 0600) +
         int(stat("a", &st) + st.st_mtim.tv_nsec) + int(readlink("/proc/self/fd/0", text, 16)) +
         fcntl(0, F_OFD_SETLK, &lock);
}
]=] FIRMA_HAVE_POSIX_FILES)
set(FIRMA_TEST_CAPABILITIES FIRMA_HAVE_FORK FIRMA_HAVE_POSIX_FILES)
