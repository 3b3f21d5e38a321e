// The PostgreSQL store as a module of its own: the firma program maps the client library only
// for a data set on a server, and a module that cannot be loaded is a clear error.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firma/host/real/postgres_loader.h"
#include "firma/tests/postgres/pg_fixture.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A scratch directory, removed with the object.
struct ScratchDir {
  ScratchDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/firma-pg-module-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~ScratchDir() { fs::remove_all(path); }
  std::string path;
};

struct ProgramRun {
  // Stays -1 when the program could not be started, and is -1 as well when a signal ended it, so
  // it never equals an exit code.
  int status = -1;
  std::string err;
};

// Runs the firma program with the dynamic loader reporting the libraries it maps.
ProgramRun FirmaWithLoaderLog(const std::vector<std::string>& args, const std::string& scratch) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Drops the caller's own values: LD_DEBUG is set afresh below, and a module directory from the
    // environment must not steer the child.
    if (entry.starts_with("LD_DEBUG=") || entry.starts_with("FIRMA_MODULE_DIR=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("LD_DEBUG=libs");
  std::vector<char*> env;
  // Pointers are taken only once env_text is complete. A later push_back could move the strings
  // and leave these pointers dangling; argv is built in the same order for the same reason.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{FIRMA_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string err_path = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The loader writes its log to stderr. O_TRUNC makes a second run in the same scratch directory
  // leave only its own log, so libraries mapped while the demo was written don't count for the
  // selection.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ProgramRun run;
  // posix_spawn returns the error number itself, which is why strerror gets the result and not
  // errno.
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
    return run;
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  return run;
}

TEST(PostgresModule, TheClientLibraryIsMappedOnlyForADataSetOnAServer) {
  const bool server = !TestServer().empty();
  std::unique_ptr<TestSchema> schema;
  // Made outside the loop, as the schema has to outlive both the demo run that fills it and the
  // selection that reads it.
  if (server) schema = std::make_unique<TestSchema>();
  struct Case {
    const char* name;
    std::vector<std::string> demo;  // arguments of `firma demo DIR`; none: the built-in demo
    bool maps_libpq;
  };
  const std::vector<Case> cases = {
      {"files", {}, false},
      {"sqlite", {"--sql"}, false},
      {"postgres", {"--postgres", server ? schema->conninfo() : ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.maps_libpq && !server) continue;
    ScratchDir scratch;
    std::vector<std::string> select{"select", "--demo", "--json"};
    // With arguments, one run writes the data set and a second one selects it: "sqlite" runs demo
    // DIR --sql, then select --data DIR. Only the second run's log is examined.
    if (!c.demo.empty()) {
      std::vector<std::string> demo{"demo", scratch.path + "/data"};
      demo.insert(demo.end(), c.demo.begin(), c.demo.end());
      ASSERT_EQ(FirmaWithLoaderLog(demo, scratch.path).status, 0);
      select = {"select", "--data", scratch.path + "/data", "--json"};
    }
    ProgramRun run = FirmaWithLoaderLog(select, scratch.path);
    EXPECT_EQ(run.status, 0);
    // Compared with the flag in both directions: the library has to be absent for files and SQLite
    // just as it has to be present for a server.
    EXPECT_EQ(run.err.find("libpq.so") != std::string::npos, c.maps_libpq);
    EXPECT_EQ(run.err.find(std::string(host::kPostgresModuleFile)) != std::string::npos,
              c.maps_libpq);
  }
}

// The path of the shared object holding `symbol`.
std::string ObjectOf(const void* symbol) {
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains the address; the caller then gets an empty
  // path.
  if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST(PostgresModule, AModuleThatCannotBeLoadedIsAnErrorNamingItAndTheLoadersWords) {
  const std::string module(host::kPostgresModuleFile);
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> make;
    const char* detail;  // in the loader's words
  };
  // Each case gets past the previous one's obstacle: no file, a file that is not ELF, then a real
  // library without the entry symbol. The 4096 bytes are more than an ELF header, so the loader
  // complains of the content and not of a short file.
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, "no such file"},
      {"not a shared object",
       [&](const std::string& dir) { std::ofstream(dir + "/" + module) << std::string(4096, 'x'); },
       "invalid ELF header"},
      {"another library under its name",
       [&](const std::string& dir) {
         // This program is linked with libpq, so the address of one of its functions leads to a
         // valid library to copy.
         fs::copy_file(ObjectOf(reinterpret_cast<const void*>(&PQlibVersion)), dir + "/" + module);
       },
       "undefined symbol: firma_postgres_module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    c.make(scratch.path);
    try {
      (void)host::LoadPostgresModuleFrom({scratch.path});
      ADD_FAILURE() << "loaded";
    } catch (const ErrorException& e) {
      EXPECT_EQ(e.error().kind, ErrorKind::kIo);
      EXPECT_EQ(e.error().table, module);
      EXPECT_EQ(e.error().description,
                "the PostgreSQL store module " + module + " cannot be loaded from " + scratch.path);
      EXPECT_THAT(e.error().detail, HasSubstr(c.detail));
    }
  }
}

}  // namespace
}  // namespace fl::testing
