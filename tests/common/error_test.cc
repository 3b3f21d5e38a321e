/*
 * Checks what happens to an error once Raise hands it to the current handler. ErrorHandlerScope
 * makes a handler current for its own length and then puts the previous one back, so scopes nest
 * like a stack and the innermost live one decides. The abandoning handler throws Abandoned, which
 * the nearest RunProtected turns into a returned Error; RunSilently does the same with an
 * abandoning handler of its own, and WatchAbandoned looks on as the error passes. The last tests
 * cover turning an Error into a value and back, and the text of its message.
 */
#include "firma/common/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "firma/tests/support/test_helpers.h"

namespace fl {
namespace {

// The kind keeps its default, which the tests expect to be kRuntime. The message reads "FIELD
// FIRMA.NIP: " and then the description.
Error Sample(std::string description) {
  Error e;
  e.operation = "FIELD";
  e.table = "FIRMA";
  e.column = "NIP";
  e.description = std::move(description);
  return e;
}

TEST(ErrorModel, DefaultHandlerThrowsToTheCaller) {
  EXPECT_TRUE(DefaultHandlerCurrent());
  testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: table FIRMA has no column NIP",
                        [] { Raise(Sample("table FIRMA has no column NIP")); });
}

TEST(ErrorModel, ScopeInstallsAndRestoresOnEveryExit) {
  std::vector<std::string> seen;
  {
    ErrorHandlerScope outer([&](const Error& e) { seen.push_back("outer " + e.description); });
    EXPECT_FALSE(DefaultHandlerCurrent());
    try {
      // Abandoned leaves the try block through this scope's destructor, so the outer handler is
      // already current again when the catch body runs.
      ErrorHandlerScope inner(AbandoningHandler());
      EXPECT_TRUE(static_cast<bool>(inner.previous()));
      Raise(Sample("a"));
    } catch (const Abandoned& a) {
      seen.push_back("abandoned " + a.error.description);
    }
    // A handler that returns declines: the error travels on as an exception.
    testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: b", [] { Raise(Sample("b")); });
  }
  EXPECT_TRUE(DefaultHandlerCurrent());
  // "outer a" is missing: an error goes to the innermost handler alone and is not passed on to the
  // previous one.
  EXPECT_EQ(seen, (std::vector<std::string>{"abandoned a", "outer b"}));
}

TEST(ErrorModel, ProtectedPhasesCatchOnlyAbandonedErrors) {
  ErrorHandlerScope scope(AbandoningHandler());
  int after = 0;
  // Raise does not return here: the handler's Abandoned skips the increment, and RunProtected
  // hands back the error. A body that ends normally gives an empty optional.
  auto error = RunProtected([&] {
    Raise(Sample("first"));
    ++after;
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description, "first");
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(RunProtected([] {}).has_value());
}

TEST(ErrorModel, NestedPhasesInnermostCatchesFirst) {
  ErrorHandlerScope scope(AbandoningHandler());
  std::vector<std::string> order;
  auto outer = RunProtected([&] {
    // The inner phase uses up its error and returns normally, so the outer body goes on until its
    // own Raise ends it.
    auto inner = RunProtected([&] { Raise(Sample("inner")); });
    order.push_back("inner caught " + inner->description);
    Raise(Sample("outer"));
    order.push_back("not reached");
  });
  order.push_back("outer caught " + outer->description);
  EXPECT_EQ(order, (std::vector<std::string>{"inner caught inner", "outer caught outer"}));
}

TEST(ErrorModel, UnderTheDefaultHandlerPhasesLetErrorsTravel) {
  testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: x",
                        [] { RunProtected([] { Raise(Sample("x")); }); });
}

TEST(ErrorModel, StrayExceptionsBecomeInternalErrors) {
  ErrorHandlerScope scope(AbandoningHandler());
  // This exception never went through Raise. The phase still returns it as an Error, with the text
  // of what() as its description.
  auto error = RunProtected([] { throw std::out_of_range("index 7"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kInternal);
  EXPECT_EQ(error->description, "index 7");
}

TEST(ErrorModel, SilentProtectionRestoresTheHandler) {
  // No scope is begun here. Under the default handler a plain RunProtected would let this error
  // out, so RunSilently must bring the abandoning handler itself.
  auto dropped = RunSilently([] { Raise(Sample("dropped")); });
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(DefaultHandlerCurrent());
}

// A silent phase under the caller's handler: a scope begun inside it has the abandoning
// handler as its previous one, a handler may run a silent phase of its own, and the caller's
// handler is current again afterwards.
TEST(ErrorModel, SilentPhaseHandsTheCallersHandlerBack) {
  std::vector<std::string> seen;
  ErrorHandlerScope caller([&](const Error& e) {
    // The silent phase makes its abandoning handler current, so this Raise does not call the
    // caller's handler again, which would recurse without end.
    auto own = RunSilently([] { Raise(Sample("inside the handler")); });
    seen.push_back("caller " + e.description + ", dropped " + own->description);
  });
  auto dropped = RunSilently([&] {
    {
      ErrorHandlerScope inner([&](const Error& e) { seen.push_back("inner " + e.description); });
      EXPECT_THROW(inner.previous()(Sample("p")), Abandoned);
      testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: a", [] { Raise(Sample("a")); });
    }
    // The inner scope has ended, so the phase's abandoning handler is current again: "b" ends the
    // phase and leaves no entry in seen.
    Raise(Sample("b"));
    seen.push_back("not reached");
  });
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->description, "b");
  testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: c", [] { Raise(Sample("c")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"inner a", "caller c, dropped inside the handler"}));
  EXPECT_FALSE(DefaultHandlerCurrent());
}

// A scope given no handler leaves the default one in force for its length.
TEST(ErrorModel, ScopeWithoutAHandlerKeepsTheDefault) {
  ErrorHandlerScope outer(AbandoningHandler());
  {
    // A null handler means the default one, not the enclosing one: RunProtected lets "x" out
    // although the outer scope abandons.
    ErrorHandlerScope none(nullptr);
    EXPECT_TRUE(DefaultHandlerCurrent());
    testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: x",
                          [] { RunProtected([] { Raise(Sample("x")); }); });
  }
  EXPECT_FALSE(DefaultHandlerCurrent());
  EXPECT_TRUE(RunProtected([] { Raise(Sample("y")); }).has_value());
}

// A watch sees an error on its way to a protected phase, which still gets it (to report or
// drop); an error that goes to the caller's handler, and a normal end, it does not see.
TEST(ErrorModel, AWatchSeesWhatGoesToAPhaseAndStopsNothing) {
  std::vector<std::string> seen;
  auto watched = [&](const std::string& what, bool fail) {
    return WatchAbandoned(
        [&] {
          if (fail) Raise(Sample(what));
          return what.size();
        },
        [&](const Error& e) { seen.push_back(e.description); });
  };
  std::optional<Error> dropped = RunSilently([&] { (void)watched("silent", true); });
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->description, "silent");
  {
    ErrorHandlerScope abandoning(AbandoningHandler());
    std::optional<Error> reported = RunProtected([&] { (void)watched("reported", true); });
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->description, "reported");
    EXPECT_EQ(RunProtected([&] { EXPECT_EQ(watched("fine", false), 4u); }), std::nullopt);
  }
  testing::ExpectRaises(ErrorKind::kRuntime, "FIELD FIRMA.NIP: caller",
                        [&] { (void)watched("caller", true); });
  EXPECT_EQ(seen, (std::vector<std::string>{"silent", "reported"}));
  EXPECT_TRUE(DefaultHandlerCurrent());
}

TEST(ErrorModel, ErrorObjectsRoundTrip) {
  Error e = Sample("d");
  e.kind = ErrorKind::kLocked;
  e.detail = "errno 11";
  auto back = ErrorFromValue(ErrorValue(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Message(), e.Message());
  // The kind is compared on its own because the message does not show it; the detail is part of
  // the message, in parentheses.
  EXPECT_EQ(back->kind, ErrorKind::kLocked);
  EXPECT_FALSE(ErrorFromValue(Int(1)).has_value());
}

// Record bytes reach messages through every field; the message must stay one line and carry
// no control sequence, while the letters of code page 852 stay as they are.
TEST(ErrorModel, MessagesShowControlBytesEscaped) {
  struct Case {
    const char* name;
    Error error;
    std::string expected;
  };
  // CR, LF and tab become letter escapes, the other control bytes \x and two lower-case hex
  // digits. The explicit length 4 keeps the NUL in "d\0e\x7f" from ending the text. An empty
  // operation, column or detail leaves out its separator as well.
  const std::vector<Case> cases = {
      {"line feed and carriage return in the description",
       {ErrorKind::kRuntime, "REPLACE", "KONTAB", "KONTO", "value \"12\r\n34\" too wide", ""},
       "REPLACE KONTAB.KONTO: value \"12\\r\\n34\" too wide"},
      {"escape sequence in the table name",
       {ErrorKind::kRuntime, "OTWORZZBIOR", std::string("X\x1b[2J"), "", "cannot open", ""},
       "OTWORZZBIOR X\\x1b[2J: cannot open"},
      {"tab, NUL and DEL in the column and detail",
       {ErrorKind::kIo, "FIELD", "FIRMA", std::string("A\tB", 3), "failed",
        std::string("d\0e\x7f", 4)},
       "FIELD FIRMA.A\\tB: failed (d\\x00e\\x7f)"},
      {"code page 852 letters stay",
       {ErrorKind::kRuntime, "", "FIRMA", "NAZWA", "sprzeda\xBE \xA5", ""},
       "FIRMA.NAZWA: sprzeda\xBE \xA5"},
      {"backslashes of a path stay",
       {ErrorKind::kNotFound, "OTWORZZBIOR", "C:\\Firmy\\2024\\FIRMA", "", "missing", ""},
       "OTWORZZBIOR C:\\Firmy\\2024\\FIRMA: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.Message(), c.expected);
    EXPECT_EQ(ErrorException(c.error).what(), c.expected);
  }
}

}  // namespace
}  // namespace fl
