/*
 * Settles on one PostgresModule, either linked into the program or opened with dlopen, and passes
 * callers on to its open and counters entries. LoadPostgresModule makes the choice under a mutex
 * and publishes it in the atomic `loaded`. OpenPostgres goes through that path, while
 * PostgresProcessCounters only reads `loaded` and so never causes a load. LoadPostgresModuleFrom
 * searches and checks without touching `loaded`; its failures end in RaiseUnloadable.
 */
#include "firma/host/real/postgres_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "firma/common/cp852.h"
#include "firma/version.h"

// Defined when the program links the store itself (host_postgres); null otherwise.
#pragma weak firma_postgres_module

namespace fl::host {

namespace fs = std::filesystem;

namespace {

const std::string kModuleFile(kPostgresModuleFile);

// Null until LoadPostgresModule succeeds. A failed load raises before the store, so the next call
// tries again.
std::atomic<const PostgresModule*> loaded{nullptr};

// `why` is the loader's own words, or ours where the loader had none.
[[noreturn]] void RaiseUnloadable(const std::vector<std::string>& dirs, std::string why) {
  std::string where;
  for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
  Error e;
  e.kind = ErrorKind::kIo;
  e.operation = "open";
  e.table = kModuleFile;
  e.description = Utf8ToCp852("the PostgreSQL store module " + kModuleFile +
                              " cannot be loaded from " + (where.empty() ? "no directory" : where));
  e.detail = Utf8ToCp852(why);
  fl::Raise(std::move(e));
}

// The loader's last words, on one line.
std::string LastDlError() {
  // dlerror clears the message it returns, so this must be called once per failure, right after
  // the call that failed.
  const char* e = ::dlerror();
  return e ? e : "unknown failure";
}

}  // namespace

std::vector<std::string> PostgresModuleDirs() {
  // A variable set to nothing counts as unset. Otherwise its directory replaces the whole list,
  // with no fallback.
  if (const char* dir = std::getenv("FIRMA_MODULE_DIR"); dir != nullptr && *dir != '\0') {
    return {dir};
  }
  std::vector<std::string> dirs;
  std::error_code ec;
  // The link names the running binary whatever the working directory. With `ec`, a failed read
  // drops this one directory instead of throwing.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back((program.parent_path() / FIRMA_MODULE_RELATIVE_DIR).lexically_normal());
  for (const char* dir : {FIRMA_MODULE_BUILD_DIR, FIRMA_MODULE_INSTALL_DIR}) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  return dirs;
}

const PostgresModule& LoadPostgresModuleFrom(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    std::string path = (fs::path(dir) / kModuleFile).string();
    // Only an absent file moves the search on. One that is present but does not load or match
    // raises at once, even if a later directory holds a good one.
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Its symbols stay to itself: the program's own come first wherever both have one.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) RaiseUnloadable(dirs, LastDlError());
    auto* entry = reinterpret_cast<const PostgresModule* (*)()>(
        ::dlsym(handle, std::string(kPostgresModuleEntry).c_str()));
    if (entry == nullptr) RaiseUnloadable(dirs, LastDlError());
    const PostgresModule* module = entry();
    // The null test must stay first, as the others read through the pointer.
    if (module == nullptr || module->abi != kPostgresModuleAbi ||
        std::strcmp(module->version, FIRMA_VERSION) != 0) {
      RaiseUnloadable(dirs, path + " belongs to another build (version " +
                                (module ? std::string(module->version) : "unknown") +
                                ", this program is " + FIRMA_VERSION + ")");
    }
    return *module;
  }
  RaiseUnloadable(dirs, "no such file");
}

const PostgresModule& LoadPostgresModule() {
  static std::mutex mutex;
  if (const PostgresModule* m = loaded.load(std::memory_order_acquire)) return *m;
  std::lock_guard<std::mutex> guard(mutex);
  // Another thread may have finished loading while this one waited. The mutex already orders the
  // two, so a relaxed load is enough.
  if (const PostgresModule* m = loaded.load(std::memory_order_relaxed)) return *m;
  // A second copy of the store beside the program's own would be two of everything it keeps.
  const PostgresModule* module = &firma_postgres_module != nullptr
                                     ? firma_postgres_module()
                                     : &LoadPostgresModuleFrom(PostgresModuleDirs());
  loaded.store(module, std::memory_order_release);
  return *module;
}

std::unique_ptr<PostgresBackend> OpenPostgres(const PostgresOptions& options) {
  return LoadPostgresModule().open(options);
}

PostgresCounters PostgresProcessCounters() {
  const PostgresModule* m = loaded.load(std::memory_order_acquire);
  return m ? m->counters() : PostgresCounters{};
}

}  // namespace fl::host
