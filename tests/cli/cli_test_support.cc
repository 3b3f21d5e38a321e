/*
 * Runs the command for tests either inside the test process or as a forked child, and gathers its
 * status, standard output and standard error in one result. The first way borrows the test's own
 * environment and puts it back; the second gives the child its own environment, user, directory
 * and limits. The other helpers supply what the results are compared with: a snapshot of a
 * directory tree, a selection or a column read directly through the host, a recursive match of
 * host values against printed JSON, and DBF files written or emptied byte by byte.
 */
#include "firma/tests/cli/cli_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "firma/cli/commands.h"
#include "firma/common/cp852.h"
#include "firma/common/object.h"
#include "firma/host/host_objects.h"
#include "firma/selection/wybierz_ta_firme.h"

extern char** environ;

namespace fl::cli::testing {

namespace fs = std::filesystem;

Json FirmaRun::Document() const {
  // Output that does not parse is recorded as a failure and yields null, so the exception does not
  // end the test here.
  try {
    return Json::parse(out);
  } catch (const Json::exception& e) {
    ADD_FAILURE() << "standard output is not one JSON document: " << e.what() << "\n" << out;
    return nullptr;
  }
}

std::vector<std::string> FirmaRun::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  // A final newline adds no empty last line, while a blank line in the middle stays as an empty
  // string.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Changes the environment of the whole test process while the command runs, so no other thread may
// use it meanwhile. The timeout in the options has no effect here.
FirmaRun Firma(const std::vector<std::string>& args, const RunOptions& options) {
  FirmaRun run;
  // Each of these would alter the test process itself, so the call is refused before anything is
  // changed.
  if (options.close_stdout || options.user || options.file_size_limit || !options.cwd.empty()) {
    ADD_FAILURE() << "a closed standard output, another user, a file size limit or a working "
                     "directory needs FirmaProcess";
    return run;
  }
  // Copied into a string, because the pointer from getenv may not survive the setenv or unsetenv
  // that follows.
  std::optional<std::string> saved_data;
  if (const char* d = std::getenv("FIRMA_DATA")) saved_data = d;
  if (options.firma_data) {
    ::setenv("FIRMA_DATA", options.firma_data->c_str(), 1);
  } else {
    ::unsetenv("FIRMA_DATA");
  }
  // The scratch directory of a dry run or a demo is made under TMPDIR when the command runs.
  std::optional<std::string> saved_tmpdir;
  if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
  if (!options.tmpdir.empty()) ::setenv("TMPDIR", options.tmpdir.c_str(), 1);

  std::vector<std::string> argv_text = {"firma"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Holds pointers into argv_text, which must not grow from here on. The closing null is not
  // counted: one argument gives an argc of 2 and three entries.
  std::vector<const char*> argv;
  for (const std::string& a : argv_text) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream err;
  if (options.stdout_path.empty()) {
    std::ostringstream out;
    run.status = RunFirma(static_cast<int>(args.size() + 1), argv.data(), out, err);
    run.out = out.str();
  } else {
    // The stream closes at the end of this block, so the file is complete on return; the result's
    // own output stays empty.
    std::ofstream out(options.stdout_path, std::ios::binary | std::ios::trunc);
    run.status = RunFirma(static_cast<int>(args.size() + 1), argv.data(), out, err);
  }
  run.err = err.str();

  if (!options.tmpdir.empty()) {
    if (saved_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  if (saved_data) {
    ::setenv("FIRMA_DATA", saved_data->c_str(), 1);
  } else {
    ::unsetenv("FIRMA_DATA");
  }
  return run;
}

// Output goes to files rather than pipes, so the child cannot block on a full pipe and the parent
// only has to wait for it.
FirmaRun FirmaProcess(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir streams;
  std::string out_path = options.stdout_path.empty() ? streams / "out" : options.stdout_path;
  std::string err_path = streams / "err";

  std::vector<std::string> argv_text = {FIRMA_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  // Inherited entries are dropped before their replacements are added, so neither name appears
  // twice. FIRMA_DATA is always dropped, TMPDIR only when the options replace it.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!options.tmpdir.empty() && std::string_view(*e).starts_with("TMPDIR=")) continue;
    if (std::string_view(*e).starts_with("FIRMA_DATA=")) continue;
    env_text.push_back(*e);
  }
  if (!options.tmpdir.empty()) env_text.push_back("TMPDIR=" + options.tmpdir);
  if (options.firma_data) env_text.push_back("FIRMA_DATA=" + *options.firma_data);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  // Forked by hand rather than spawned: the child may change its user and sets its alarm.
  pid_t pid = fork();
  if (pid == 0) {
    // Status 126 marks a failed preparation and 127 a failed execve. When open already returns the
    // wanted descriptor, closing it would undo the redirection.
    auto put = [](int fd, const char* path, int flags) {
      int opened = open(path, flags, 0666);
      if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
      if (opened != fd) close(opened);
    };
    put(0, "/dev/null", O_RDONLY);
    if (options.close_stdout) {
      // Opening the error file next may reuse descriptor 1, but put closes it again after the
      // copy, so standard output stays closed.
      close(1);
    } else {
      put(1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    }
    put(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    // Comes after the output files are opened, since the other user may have no right to create
    // them. The groups go first, because the right to change them is lost with the user.
    if (options.user && (setresgid(*options.user, *options.user, *options.user) != 0 ||
                         setgroups(0, nullptr) != 0 ||
                         setresuid(*options.user, *options.user, *options.user) != 0)) {
      _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit) {
      // Past the limit a write fails with EFBIG, instead of the signal ending the program.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = rlim_t(*options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // A pending alarm survives execve, so a program that hangs is ended by SIGALRM.
    alarm(options.timeout_seconds);
    execve(FIRMA_BINARY, argv.data(), env.data());
    _exit(127);
  }
  FirmaRun run;
  if (pid < 0) {
    ADD_FAILURE() << "cannot run " << FIRMA_BINARY;
    return run;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A signal is reported as a negative number: SIGKILL gives -9, while an ordinary exit with 1
  // gives 1.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (options.stdout_path.empty()) run.out = FileContents(out_path);
  run.err = FileContents(err_path);
  return run;
}

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // Describes a link itself, not its target. The modification time in the state also reveals a
    // file rewritten with the same bytes.
    lstat(entry.path().c_str(), &st);
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += " " + FileContents(entry.path());
    snapshot[entry.path().string()] = state;
  }
  return snapshot;
}

std::unique_ptr<host::DataSetHost> SelectInProcess(const std::string& root,
                                                   std::optional<int64_t> year,
                                                   ApplicationSetup setup, bool quiet) {
  auto h = host::DataSetHost::Open({.root = root, .year = year});
  host::DataSetHost* raw = h.get();
  // The window keeps a plain pointer to the host. Returning the unique_ptr does not move the host
  // itself, so the pointer holds as long as the host lives.
  setup.window = host::MakeHeadlessWindow(1, [raw](std::string e) { raw->RecordEvent(e); });
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, setup);
  Value lcicho = Bool(quiet);
  WYBIERZTAFIRME(Args(&lcicho, 1));
  return h;
}

// The kind of the expected value decides which JSON type is accepted. A failed ASSERT leaves only
// this call, so the remaining elements or attributes of the parent are still compared.
void ExpectJsonValue(const Json& actual, const Value& expected, const std::string& path) {
  SCOPED_TRACE(path);
  switch (expected.kind()) {
    case Value::Kind::kNil:
      EXPECT_TRUE(actual.is_null()) << actual;
      return;
    case Value::Kind::kLogical:
      ASSERT_TRUE(actual.is_boolean()) << actual;
      EXPECT_EQ(actual.get<bool>(), expected.AsLogical());
      return;
    case Value::Kind::kWhole:
      ASSERT_TRUE(actual.is_number_integer()) << actual;
      EXPECT_EQ(actual.get<int64_t>(), expected.AsWhole());
      return;
    case Value::Kind::kDecimal:
      // Written with a fraction part, so a reader takes it for a decimal number.
      ASSERT_TRUE(actual.is_number_float()) << actual;
      EXPECT_DOUBLE_EQ(actual.get<double>(), expected.AsDecimal());
      return;
    case Value::Kind::kString:
      ASSERT_TRUE(actual.is_string()) << actual;
      // Without the blanks that pad it to its column.
      EXPECT_EQ(actual.get<std::string>(), Cp852ToUtf8(TrimTrailingBlanks(expected.AsString())));
      return;
    case Value::Kind::kDate:
      ASSERT_TRUE(actual.is_string()) << actual;
      EXPECT_EQ(actual.get<std::string>(), expected.AsDate().ToIso());
      return;
    case Value::Kind::kArray: {
      ASSERT_TRUE(actual.is_array()) << actual;
      const Array& elements = *expected.AsArray();
      // Checked before the loop, which indexes both arrays up to the expected size.
      ASSERT_EQ(actual.size(), elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        ExpectJsonValue(actual[i], elements[i], path + "[" + std::to_string(i) + "]");
      }
      return;
    }
    case Value::Kind::kObject: {
      ASSERT_TRUE(actual.is_object()) << actual;
      Object& object = *expected.AsObject();
      std::vector<std::string> names;
      for (const AttributeDecl& a : object.klass().attributes()) {
        if (a.visibility == Visibility::kExported) names.push_back(a.name);
      }
      // Missing, additional or reordered names all fail here, before a value is looked up; so does
      // a printed attribute that is not exported.
      ASSERT_EQ(Keys(actual), names);
      for (const std::string& name : names) {
        ExpectJsonValue(actual[name], object.Get(name), path + "." + name);
      }
      return;
    }
  }
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

Value StoredColumn(const std::string& root, std::string_view table, std::string_view column) {
  auto h = host::DataSetHost::Open({.root = root});
  h->OTWORZZBIOR(table);
  // No move comes between opening and reading, so the value is from the record the table stands on
  // once opened.
  Value v = h->ReadColumn(column);
  h->ZAMKNIJZBIOR();
  return v;
}

void WriteEmptyDbf(const std::string& path, const std::vector<host::ColumnDef>& columns) {
  std::string fields;
  size_t record = 1;  // the deletion flag
  for (const host::ColumnDef& c : columns) {
    std::string field(32, '\0');
    // Overwrites as many bytes as the name has, so the descriptor stays 32 bytes long with zeros
    // after the name. The name must end before byte 11, which holds the kind.
    field.replace(0, c.name.size(), c.name);
    field[11] = c.kind;
    field[16] = char(c.width);
    field[17] = char(c.decimals);
    fields += field;
    record += size_t(c.width);
  }
  // 32 bytes, 32 more per column and the 0x0d terminator: three columns give 129. The 0x1a at the
  // end of the file is not counted.
  const size_t header = 32 + fields.size() + 1;
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;  // 2024-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  bytes[8] = char(header & 0xFF);
  bytes[9] = char(header >> 8);
  bytes[10] = char(record & 0xFF);
  bytes[11] = char(record >> 8);
  bytes[29] = 0x64;  // code page 852
  bytes += fields + "\x0d\x1a";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void EmptyDbf(const std::string& path) {
  std::string bytes = FileContents(path);
  ASSERT_GT(bytes.size(), 32u);
  // The casts keep a signed char from extending its sign: a header of 129 is stored as 0x81 and
  // 0x00, and 0x81 alone could read as negative.
  size_t header = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
  bytes.resize(header);
  // The record count must become zero along with the cut, or the header would promise records the
  // file no longer holds.
  for (int i = 4; i < 8; ++i) bytes[i] = 0;
  bytes.push_back('\x1a');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace fl::cli::testing
