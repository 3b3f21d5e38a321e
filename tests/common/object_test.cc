/*
 * Tests the object model: classes assembled with ClassBuilder, and instances that are reached by
 * name through Send, GetAttr and SetAttr without regard to letter case. Several tests use the
 * small class from Counter, while others build one with just the methods they need. Failures are
 * captured with RaisedBy or RunSilently and compared as Error values. The closing test lets many
 * threads ask for a built-in class at the same moment and counts how often it was created.
 */
#include "firma/common/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "firma/common/error.h"
#include "firma/company/firma.h"
#include "firma/settings/ustawienia_firmy.h"
#include "firma/tests/support/test_helpers.h"

namespace fl {
namespace {

using testing::RaisedBy;

// The method bodies address attributes by position: Slot(0) is "wartosc" because it is declared
// first. Putting another instance attribute ahead of it would make init and Dodaj work on the
// wrong one.
ClassPtr Counter() {
  return ClassBuilder("Licznik")
      .Attribute("wartosc")
      .Attribute("ukryty", Visibility::kHidden)
      .ClassAttribute("wspolny")
      .Method("init", MethodLevel::kInstance,
              [](Object& self, Args args) {
                // The argument is optional, so New() without arguments gives a counter that starts
                // at 0.
                self.Slot(0) = args.empty() ? Int(0) : args[0];
                return Value();
              })
      .Method("Dodaj", MethodLevel::kInstance,
              [](Object& self, Args) {
                self.Slot(0) = Int(self.Slot(0).AsWhole() + 1);
                return self.Slot(0);
              })
      .Method("Nazwa", MethodLevel::kClass,
              [](Object& cls, Args) { return Str(cls.klass().name()); })
      .Build();
}

TEST(ObjectSystem, NewRunsInitAndNamesIgnoreCase) {
  ClassPtr cls = Counter();
  // NEW passes its arguments on to init, so the 5 lands in "wartosc". The later assignment of 7
  // replaces it, and Dodaj then answers 8.
  Value o = cls->Send("NEW", std::vector<Value>{Int(5)});
  EXPECT_TRUE(Equal(GetAttr(o, "WARTOSC"), Int(5)));
  SetAttr(o, "Wartosc", Int(7));
  EXPECT_TRUE(Equal(GetAttr(o, "wartosc"), Int(7)));
  EXPECT_TRUE(Equal(Send(o, "dodaj"), Int(8)));
}

TEST(ObjectSystem, ClassMethodsReachableThroughInstances) {
  ClassPtr cls = Counter();
  Value o = cls->New();
  EXPECT_TRUE(Equal(Send(o, "Nazwa"), Str("Licznik")));
  // The method body asks its receiver for klass(), which gives the same class whether the message
  // came through an instance or through the class object itself.
  EXPECT_TRUE(Equal(Send(Value::OfObject(cls), "nazwa"), Str("Licznik")));
  // Class attributes are shared by the class object and every instance.
  SetAttr(Value::OfObject(cls), "wspolny", Int(3));
  // The value was stored through the class object and is read through an instance created before
  // the assignment, so the instance cannot be holding a copy made at its creation.
  EXPECT_TRUE(Equal(GetAttr(o, "WSPOLNY"), Int(3)));
}

TEST(ObjectSystem, UnknownMembersRaiseNamingClassAndMember) {
  ClassPtr cls = Counter();
  Value o = cls->New();
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* member;
  };
  // A hidden attribute and an instance method sent to the class are reported just like names that
  // do not exist. The error's column keeps the caller's spelling, hence "brak" for the attribute
  // and "Brak" for the method.
  const Case cases[] = {
      {"read", [&] { GetAttr(o, "brak"); }, "brak"},
      {"assign", [&] { SetAttr(o, "brak", Int(1)); }, "brak"},
      {"hidden from outside", [&] { GetAttr(o, "ukryty"); }, "ukryty"},
      {"method", [&] { Send(o, "Brak"); }, "Brak"},
      {"instance method on class", [&] { Send(Value::OfObject(cls), "Dodaj"); }, "Dodaj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error e = RaisedBy(c.act);
    EXPECT_EQ(e.kind, ErrorKind::kNotFound);
    EXPECT_EQ(e.table, "Licznik");
    EXPECT_EQ(e.column, c.member);
    EXPECT_NE(e.description.find("Licznik"), std::string::npos);
  }
  // Here there is no class to name, so the description gives the kind of value that was found
  // instead.
  Error not_object = RaisedBy([] { GetAttr(Int(1), "x"); });
  EXPECT_NE(not_object.description.find("expected object, got number"), std::string::npos);
}

TEST(ObjectSystem, UndeclaredAttributesGoToNoIVarMethods) {
  std::vector<std::string> seen;
  // Both methods receive the attribute name as their first argument, spelled as the caller wrote
  // it, and the setter gets the new value as its second. They capture the list by reference, so it
  // has to outlive the class.
  ClassPtr cls = ClassBuilder("Dynamiczny")
                     .Method("getNoIVar", MethodLevel::kInstance,
                             [&](Object&, Args args) {
                               seen.push_back("get " + args[0].AsString());
                               return Int(42);
                             })
                     .Method("setNoIVar", MethodLevel::kInstance,
                             [&](Object&, Args args) {
                               seen.push_back("set " + args[0].AsString() + "=" + Repr(args[1]));
                               return Value();
                             })
                     .Build();
  Value o = cls->New();
  EXPECT_TRUE(Equal(GetAttr(o, "Dowolny"), Int(42)));
  SetAttr(o, "Inny", Str("x"));
  EXPECT_EQ(seen, (std::vector<std::string>{"get Dowolny", "set Inny=\"x\""}));
}

// One message sent to receivers of changing classes and kinds, as a loop might: each answer
// and each error is the one Send gives for that receiver.
TEST(ObjectSystem, RepeatedMessageAnswersAsSendForEveryReceiver) {
  ClassPtr counter = Counter();
  ClassPtr other = ClassBuilder("Inny")
                       .Method("nazwa", MethodLevel::kInstance,
                               [](Object&, Args) { return Str("instancja Innego"); })
                       .Build();
  struct Case {
    const char* what;
    Value target;
  };
  // The order matters. The same class comes twice in a row, then the receiver changes to a class
  // object, another class and a non-object, and finally the first class returns, so an answer
  // remembered from an earlier receiver would show as a mismatch.
  const Case cases[] = {
      {"instance, class method", counter->New()},
      {"instance again", counter->New()},
      {"class object", Value::OfObject(counter)},
      {"instance of another class", other->New()},
      {"class object whose method is an instance method", Value::OfObject(other)},
      {"not an object", Int(1)},
      {"first class again", counter->New()},
  };
  // One Message serves the whole loop; building a new one per case would leave reuse across
  // receivers untested.
  Message message("NAZWA");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain Send supplies the expected outcome. RunSilently turns a raised error into a value,
    // so failing and succeeding receivers can go through the same comparison.
    std::optional<Error> want = RunSilently([&] { Send(c.target, "NAZWA"); });
    Value got;
    std::optional<Error> failed = RunSilently([&] { got = message(c.target); });
    ASSERT_EQ(failed.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(failed->kind, want->kind);
      EXPECT_EQ(failed->Message(), want->Message());
    } else {
      // The first Send's answer was discarded inside the silent phase, so it is sent once more to
      // get a value to compare with.
      EXPECT_EQ(Repr(got), Repr(Send(c.target, "NAZWA")));
    }
  }
}

// Several threads asking for a class at once get one class object, created once.
TEST(ClassRegistration, ConcurrentFirstCallsCreateOneClass) {
  for (auto [name, fn] : {std::pair{"Firma", &FIRMA}, {"UstawieniaFirmy", &USTAWIENIAFIRMY}}) {
    SCOPED_TRACE(name);
    constexpr int kThreads = 16;
    std::vector<Value> got(kThreads);
    // Threads started one after another could finish before the next begins. They wait on this
    // flag so that their first calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed, and the joins below make the results visible to this thread.
        got[i] = fn();
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (const Value& v : got) EXPECT_EQ(v.AsObject(), got[0].AsObject());
    // The count is checked again after one more call, since a class that already exists must not
    // be created a second time.
    EXPECT_EQ(ClassesCreated(name), 1);
    EXPECT_EQ(fn().AsObject(), got[0].AsObject());
    EXPECT_EQ(ClassesCreated(name), 1);
  }
}

}  // namespace
}  // namespace fl
