// The program's one error boundary: whatever ends a command early becomes its exit status, its
// one line on standard error and, with --json, the document of the failed run.
#include "firma/cli/command_edge.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "firma/common/error.h"

namespace fl::cli {
namespace {

constexpr const char* kRoot = "/srv/firma";

Error OfKind(ErrorKind kind) {
  Error e;
  e.kind = kind;
  e.operation = "OTWORZZBIOR";
  e.table = "USTAW";
  e.description = "it failed";
  return e;
}

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` at an edge on the data set kRoot whose failures print a document.
template <typename Command>
Ended AtEdge(Command command, OwnErrors own = OwnErrors::kAsThrown) {
  std::ostringstream out;
  std::ostringstream err;
  CommandEdge edge(out, err);
  edge.OnDataSet(kRoot, own);
  edge.PrintsDocument();
  Ended ended;
  ended.status = edge.Run([&] {
    command();
    return int(ExitStatus::kCompleted);
  });
  ended.out = out.str();
  ended.err = err.str();
  return ended;
}

// Every kind of error: while the data set is opened its kind says whose it is to mend (the
// data set's or the user's, 2; the system's or a server's, 1); once the command runs, every
// error is a run that did not complete (1). The line names the data set, and the document
// says the kind in one word.
TEST(CommandEdge, EachKindEndsACommandWithItsStatus) {
  struct Case {
    ErrorKind kind;
    const char* word;
    int opening;  // the status of an error that kept the command from running
    int running;  // the status of an error that ended a command that ran
  };
  const Case cases[] = {
      {ErrorKind::kRuntime, "runtime", 1, 1},
      {ErrorKind::kArgument, "argument", 2, 1},
      {ErrorKind::kNotFound, "not_found", 2, 1},
      {ErrorKind::kLocked, "locked", 1, 1},
      {ErrorKind::kIo, "io", 1, 1},
      {ErrorKind::kCorrupt, "corrupt", 1, 1},
      {ErrorKind::kDatabase, "database", 1, 1},
      {ErrorKind::kInternal, "internal", 1, 1},
  };
  for (const Case& c : cases) {
    for (Stage stage : {Stage::kOpening, Stage::kRunning}) {
      SCOPED_TRACE(std::string(c.word) + (stage == Stage::kOpening ? " while opening" : ""));
      Ended ended = AtEdge([&] {
        if (stage == Stage::kOpening) {
          WhileOpening(kRoot, [&] { Raise(OfKind(c.kind)); });
        }
        Raise(OfKind(c.kind));
      });
      EXPECT_EQ(ended.status, stage == Stage::kOpening ? c.opening : c.running);
      EXPECT_EQ(int(StatusOf(OfKind(c.kind), stage)), ended.status);
      EXPECT_EQ(ended.err, "firma: /srv/firma: OTWORZZBIOR USTAW: it failed\n");
      Json doc = Json::parse(ended.out);
      EXPECT_EQ(doc["completed"], false);
      EXPECT_EQ(doc["error"]["kind"], c.word);
      EXPECT_EQ(doc["error"]["message"], "/srv/firma: OTWORZZBIOR USTAW: it failed");
    }
  }
}

// A fault of the program, whichever command it ends: a std::exception, and anything else
// thrown, is an error of kind internal, status 1, in one line, named after the data set
// where there is one, and the document says so where one is printed.
TEST(CommandEdge, AFaultAtAnyCommandsEdgeIsInternalWithStatusOne) {
  struct Edge {
    const char* command;
    std::optional<std::string> root;
    OwnErrors own;
    bool document;
  };
  const Edge edges[] = {
      {"select ROOT --json", kRoot, OwnErrors::kAsThrown, true},
      {"select --demo", std::nullopt, OwnErrors::kAsThrown, false},
      {"settings get NAME ROOT --json", kRoot, OwnErrors::kUnderRoot, true},
      {"settings list ROOT", kRoot, OwnErrors::kUnderRoot, false},
      {"demo DIR", std::nullopt, OwnErrors::kAsThrown, false},
      {"check ROOT...", std::nullopt, OwnErrors::kAsThrown, false},
      {"help", std::nullopt, OwnErrors::kAsThrown, false},
  };
  struct Fault {
    const char* name;
    void (*raise)();
    std::string line;  // after the root
  };
  const Fault faults[] = {
      {"a std::exception", [] { throw std::length_error("vector too long"); },
       "internal error: vector too long"},
      {"a message with a line break", [] { throw std::runtime_error("two\nlines"); },
       "internal error: two\\nlines"},
      {"anything else", [] { throw 42; }, "internal error: an unknown exception"},
  };
  for (const Edge& e : edges) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(e.command) + ": " + f.name);
      std::ostringstream out;
      std::ostringstream err;
      CommandEdge edge(out, err);
      if (e.root) edge.OnDataSet(*e.root, e.own);
      if (e.document) edge.PrintsDocument();
      int status = edge.Run([&] {
        f.raise();
        return int(ExitStatus::kCompleted);
      });
      EXPECT_EQ(status, 1);
      std::string line = (e.root ? *e.root + ": " : "") + f.line;
      EXPECT_EQ(err.str(), "firma: " + line + "\n");
      if (!e.document) {
        EXPECT_EQ(out.str(), "");
        continue;
      }
      Json doc = Json::parse(out.str());
      EXPECT_EQ(doc["root"], *e.root);
      EXPECT_EQ(doc["completed"], false);
      EXPECT_EQ(doc["error"]["kind"], "internal");
      EXPECT_EQ(doc["error"]["message"], line);
    }
  }
}

// The command's own errors keep their status; a settings command names them after its data
// set, the others have named what they are about already. An Abandoned that no phase took is
// an error of the library like any other.
TEST(CommandEdge, OwnErrorsKeepTheirStatusAndAreNamedAsTheCommandSays) {
  struct Case {
    const char* name;
    OwnErrors own;
    void (*raise)();
    int status;
    std::string line;
    std::string kind;
  };
  const Case cases[] = {
      {"a usage error, as thrown", OwnErrors::kAsThrown,
       [] { throw CommandError(ExitStatus::kUnusable, "select: --warehouse: bad"); }, 2,
       "select: --warehouse: bad", "argument"},
      {"a usage error of a settings command", OwnErrors::kUnderRoot,
       [] {
         throw CommandError(ExitStatus::kUnusable, "USTAW has no setting NIEMA",
                            ErrorKind::kNotFound);
       },
       2, "/srv/firma: USTAW has no setting NIEMA", "not_found"},
      {"a refused lock of a settings command", OwnErrors::kUnderRoot,
       [] {
         throw CommandError(ExitStatus::kNotCompleted, "USTAW: the settings record is locked",
                            ErrorKind::kLocked);
       },
       1, "/srv/firma: USTAW: the settings record is locked", "locked"},
      {"an error of the library a command kept", OwnErrors::kUnderRoot,
       [] { throw CommandError(ExitStatus::kUnusable, OfKind(ErrorKind::kArgument)); }, 2,
       "/srv/firma: OTWORZZBIOR USTAW: it failed", "argument"},
      {"an Abandoned no phase took", OwnErrors::kAsThrown,
       [] { throw Abandoned{OfKind(ErrorKind::kCorrupt)}; }, 1,
       "/srv/firma: OTWORZZBIOR USTAW: it failed", "corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended ended = AtEdge(c.raise, c.own);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.err, "firma: " + c.line + "\n");
    Json doc = Json::parse(ended.out);
    EXPECT_EQ(doc["error"]["kind"], c.kind);
    EXPECT_EQ(doc["error"]["message"], c.line);
  }
}

// A command that completes leaves the edge with its own status and nothing more; a failure
// before the command has taken its command line prints no document.
TEST(CommandEdge, ACommandThatCompletesOrFailsBeforeItsDocumentPrintsNoDocument) {
  std::ostringstream out;
  std::ostringstream err;
  CommandEdge edge(out, err);
  EXPECT_EQ(edge.Run([&] {
    out << "done\n";
    return 1;
  }),
            1);
  EXPECT_EQ(out.str(), "done\n");
  EXPECT_EQ(err.str(), "");

  Ended early;
  {
    std::ostringstream o;
    std::ostringstream e;
    CommandEdge unarmed(o, e);
    early.status = unarmed.Run([]() -> int {
      throw CommandError(ExitStatus::kUnusable, "select: give the data set as ROOT");
    });
    early.out = o.str();
    early.err = e.str();
  }
  EXPECT_EQ(early.status, 2);
  EXPECT_EQ(early.out, "");
  EXPECT_EQ(early.err, "firma: select: give the data set as ROOT\n");
}

}  // namespace
}  // namespace fl::cli
