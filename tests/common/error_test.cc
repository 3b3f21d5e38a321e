#include "common/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fl {
namespace {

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
  try {
    Raise(Sample("table FIRMA has no column NIP"));
    FAIL();
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error().Message(), "FIELD FIRMA.NIP: table FIRMA has no column NIP");
  }
}

TEST(ErrorModel, ScopeInstallsAndRestoresOnEveryExit) {
  std::vector<std::string> seen;
  {
    ErrorHandlerScope outer([&](const Error& e) { seen.push_back("outer " + e.description); });
    EXPECT_FALSE(DefaultHandlerCurrent());
    try {
      ErrorHandlerScope inner(AbandoningHandler());
      EXPECT_TRUE(static_cast<bool>(inner.previous()));
      Raise(Sample("a"));
    } catch (const Abandoned& a) {
      seen.push_back("abandoned " + a.error.description);
    }
    // A handler that returns declines: the error travels on as an exception.
    EXPECT_THROW(Raise(Sample("b")), ErrorException);
  }
  EXPECT_TRUE(DefaultHandlerCurrent());
  EXPECT_EQ(seen, (std::vector<std::string>{"abandoned a", "outer b"}));
}

TEST(ErrorModel, ProtectedPhasesCatchOnlyAbandonedErrors) {
  ErrorHandlerScope scope(AbandoningHandler());
  int after = 0;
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
    auto inner = RunProtected([&] { Raise(Sample("inner")); });
    order.push_back("inner caught " + inner->description);
    Raise(Sample("outer"));
    order.push_back("not reached");
  });
  order.push_back("outer caught " + outer->description);
  EXPECT_EQ(order, (std::vector<std::string>{"inner caught inner", "outer caught outer"}));
}

TEST(ErrorModel, UnderTheDefaultHandlerPhasesLetErrorsTravel) {
  EXPECT_THROW(RunProtected([] { Raise(Sample("x")); }), ErrorException);
}

TEST(ErrorModel, StrayExceptionsBecomeInternalErrors) {
  ErrorHandlerScope scope(AbandoningHandler());
  auto error = RunProtected([] { throw std::out_of_range("index 7"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kInternal);
  EXPECT_EQ(error->description, "index 7");
}

TEST(ErrorModel, SilentProtectionRestoresTheHandler) {
  auto dropped = RunSilently([] { Raise(Sample("dropped")); });
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(DefaultHandlerCurrent());
}

TEST(ErrorModel, ErrorObjectsRoundTrip) {
  Error e = Sample("d");
  e.kind = ErrorKind::kLocked;
  e.detail = "errno 11";
  auto back = ErrorFromValue(ErrorValue(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Message(), e.Message());
  EXPECT_EQ(back->kind, ErrorKind::kLocked);
  EXPECT_FALSE(ErrorFromValue(Int(1)).has_value());
}

}  // namespace
}  // namespace fl
