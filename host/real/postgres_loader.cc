/*
 * Finds the PostgreSQL store module, checks that it belongs to this build, and hands its function
 * table to the rest of the host. LoadPostgresModule takes the store linked into the program, or
 * else walks the directories from PostgresModuleDirs through LoadPostgresModuleFrom, and publishes
 * the result in `loaded`. OpenPostgres goes through it and so may trigger the load, while
 * PostgresProcessCounters only looks at `loaded`.
 */
#include "firma/host/real/postgres_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "firma/common/cp852.h"
#include "firma/host/env/env.h"
#include "firma/host/paths/system_names.h"
#include "firma/version.h"

// Defined when the program links the store itself (host_postgres); null otherwise.
#pragma weak firma_postgres_module

namespace fl::host {

namespace fs = std::filesystem;

namespace {

const std::string kModuleFile(kPostgresModuleFile);

// Null until a load succeeds, then never reset, so readers need no lock once they see a pointer.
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

}  // namespace

std::vector<std::string> PostgresModuleDirs() {
  // An empty variable counts as unset. A set one replaces the whole list, so a wrong directory
  // there raises instead of falling back.
  if (const char* dir = std::getenv("FIRMA_MODULE_DIR"); dir != nullptr && *dir != '\0') {
    return {dir};
  }
  std::vector<std::string> dirs;
  std::string program;
  if (Env::Default().ProgramPath(&program) == 0) {
    dirs.push_back(paths::NarrowName(
        (paths::PathOfName(program).parent_path() / FIRMA_MODULE_RELATIVE_DIR).lexically_normal()));
  }
  // Compared as text, so a directory already listed is not searched twice or named twice in the
  // error.
  for (const char* dir : {FIRMA_MODULE_BUILD_DIR, FIRMA_MODULE_INSTALL_DIR}) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  return dirs;
}

const PostgresModule& LoadPostgresModuleFrom(const std::vector<std::string>& dirs) {
  Env& env = Env::Default();
  for (const std::string& dir : dirs) {
    std::string path = paths::NarrowName(paths::PathOfName(dir) / kModuleFile);
    // Its symbols stay to itself: the program's own come first wherever both have one.
    Module module = Module::kNone;
    std::string why;
    if (int err = env.LoadModule(path, &module, &why); err != 0) {
      // Only a missing file moves the search on. Any other failure ends it, so a module that is
      // present but unloadable is reported, not passed over for a later directory.
      if (err == ENOENT) continue;
      RaiseUnloadable(dirs, why);
    }
    auto* entry = reinterpret_cast<const PostgresModule* (*)()>(
        env.FindSymbol(module, kPostgresModuleEntry, &why));
    if (entry == nullptr) RaiseUnloadable(dirs, why);
    const PostgresModule* store = entry();
    if (store == nullptr || store->abi != kPostgresModuleAbi ||
        std::strcmp(store->version, FIRMA_VERSION) != 0) {
      RaiseUnloadable(dirs, path + " belongs to another build (version " +
                                (store ? std::string(store->version) : "unknown") +
                                ", this program is " + FIRMA_VERSION + ")");
    }
    return *store;
  }
  // Reached when each directory lacked the file, or when `dirs` is empty, which the message words
  // as "no directory".
  RaiseUnloadable(dirs, "no such file");
}

const PostgresModule& LoadPostgresModule() {
  static std::mutex mutex;
  if (const PostgresModule* m = loaded.load(std::memory_order_acquire)) return *m;
  std::lock_guard<std::mutex> guard(mutex);
  // Another thread may have finished the load while this one waited; the mutex already orders that
  // store, so relaxed is enough.
  if (const PostgresModule* m = loaded.load(std::memory_order_relaxed)) return *m;
  // A second copy of the store beside the program's own would be two of everything it keeps.
  const PostgresModule* module = &firma_postgres_module != nullptr
                                     ? firma_postgres_module()
                                     : &LoadPostgresModuleFrom(PostgresModuleDirs());
  // Stored last: a load that raises leaves `loaded` null, and the next call searches again.
  loaded.store(module, std::memory_order_release);
  return *module;
}

std::unique_ptr<PostgresBackend> OpenPostgres(const PostgresOptions& options) {
  return LoadPostgresModule().open(options);
}

// Even with the store linked in, the counters read zero until LoadPostgresModule has first run.
PostgresCounters PostgresProcessCounters() {
  const PostgresModule* m = loaded.load(std::memory_order_acquire);
  return m ? m->counters() : PostgresCounters{};
}

}  // namespace fl::host
