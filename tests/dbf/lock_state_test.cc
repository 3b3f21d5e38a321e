// The lock state of a DBF cursor: the ways its operations walk through the states, the rules
// of the protocol that every legal transition keeps, and the transitions it refuses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "firma/host/dbf/dbf_lock_state.h"

namespace fl::testing {
namespace {

using host::dbf::CursorLock;
using host::dbf::Has;
using host::dbf::kLockEvents;
using host::dbf::kLockStates;
using host::dbf::LockEvent;
using host::dbf::LockState;
using host::dbf::NextLockState;
namespace fact = host::dbf::lock_fact;

std::string Name(LockState s) {
  switch (s) {
    case LockState::kFree:
      return "free";
    case LockState::kLocked:
      return "locked";
    case LockState::kChanged:
      return "changed";
    case LockState::kStoringMemos:
      return "storing memos";
    case LockState::kAppending:
      return "appending";
    case LockState::kAppended:
      return "appended";
    case LockState::kSerialised:
      return "serialised";
    case LockState::kSerialisedLocked:
      return "serialised, locked";
    case LockState::kSerialisedChanged:
      return "serialised, changed";
    case LockState::kSerialisedAppending:
      return "serialised, appending";
  }
  return "?";
}

struct Step {
  LockEvent event;
  int64_t record;   // for kLock and kAppend; 0 otherwise
  LockState after;  // the state the step leads to
};

// Makes the steps, stopping at the first the table refuses (which fails the test).
void Walk(CursorLock& lock, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    ASSERT_TRUE(NextLockState(lock.state(), step.event).has_value()) << int(step.event);
    lock.Change(step.event, step.record);
  }
}

// What the cursor's operations do, as the events they make from a cursor that holds nothing.
TEST(DbfLockState, EachOperationWalksLegalTransitions) {
  using E = LockEvent;
  using S = LockState;
  struct Case {
    std::string name;
    std::vector<Step> steps;
    int64_t record;  // the record locked at the end
    bool listed;
    bool dated;
  };
  const Case cases[] = {
      {"a write under RECLOCK, stored at RECUNLOCK",
       {{E::kLock, 3, S::kLocked},
        {E::kHold, 0, S::kChanged},
        {E::kDate, 0, S::kChanged},
        {E::kRelease, 0, S::kFree}},
       0,
       false,
       true},
      {"a memo text stored under the append lock",
       {{E::kLock, 3, S::kLocked},
        {E::kHold, 0, S::kChanged},
        {E::kLockMemos, 0, S::kStoringMemos},
        {E::kDate, 0, S::kStoringMemos},
        {E::kRelease, 0, S::kFree}},
       0,
       false,
       true},
      {"an append begun where a change is held (its unlock stores the change first)",
       {{E::kLock, 3, S::kLocked}, {E::kHold, 0, S::kChanged}, {E::kStartAppend, 0, S::kChanged}},
       3,
       false,
       false},
      {"an append stored at RECUNLOCK",
       {{E::kStartAppend, 0, S::kFree},
        {E::kAppend, 4, S::kAppending},
        {E::kStoreAppended, 0, S::kAppended},
        {E::kRelease, 0, S::kFree}},
       0,
       false,
       true},
      {"an append withdrawn by a refused write",
       {{E::kStartAppend, 0, S::kFree}, {E::kAppend, 4, S::kAppending}, {E::kRelease, 0, S::kFree}},
       0,
       false,
       false},
      {"an append whose key a live record lists",
       {{E::kStartAppend, 0, S::kFree},
        {E::kAppend, 4, S::kAppending},
        {E::kWithdrawListed, 0, S::kFree}},
       0,
       true,
       false},
      {"the next append forgets that the last was listed",
       {{E::kAppend, 4, S::kAppending},
        {E::kWithdrawListed, 0, S::kFree},
        {E::kSerialise, 0, S::kSerialised},
        {E::kLock, 2, S::kSerialisedLocked},
        {E::kEndSerialise, 0, S::kLocked},
        {E::kStartAppend, 0, S::kLocked}},
       2,
       false,
       false},
      {"a find-or-create that appends, then writes to the record it stored",
       {{E::kSerialise, 0, S::kSerialised},
        {E::kStartAppend, 0, S::kSerialised},
        {E::kAppend, 5, S::kSerialisedAppending},
        {E::kStoreAppended, 0, S::kSerialisedLocked},
        {E::kEndSerialise, 0, S::kLocked},
        {E::kHold, 0, S::kChanged}},
       5,
       false,
       true},
      {"a find-or-create that finds its record",
       {{E::kSerialise, 0, S::kSerialised},
        {E::kLock, 2, S::kSerialisedLocked},
        {E::kHold, 0, S::kSerialisedChanged},
        {E::kDate, 0, S::kSerialisedChanged},
        {E::kRelease, 0, S::kSerialised},
        {E::kEndSerialise, 0, S::kFree}},
       0,
       false,
       true},
      {"two appends in one serialisation, the second listed",
       {{E::kSerialise, 0, S::kSerialised},
        {E::kAppend, 5, S::kSerialisedAppending},
        {E::kStoreAppended, 0, S::kSerialisedLocked},
        {E::kRelease, 0, S::kSerialised},
        {E::kAppend, 6, S::kSerialisedAppending},
        {E::kWithdrawListed, 0, S::kSerialised},
        {E::kEndSerialise, 0, S::kFree}},
       0,
       true,
       true},
      {"a serialised body that raised while appending keeps the append lock",
       {{E::kSerialise, 0, S::kSerialised},
        {E::kAppend, 5, S::kSerialisedAppending},
        {E::kEndSerialise, 0, S::kAppending},
        {E::kStoreAppended, 0, S::kAppended},
        {E::kRelease, 0, S::kFree}},
       0,
       false,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CursorLock lock;
    for (size_t i = 0; i < k.steps.size(); ++i) {
      SCOPED_TRACE(i);
      Walk(lock, {k.steps[i]});
      ASSERT_EQ(Name(lock.state()), Name(k.steps[i].after));
    }
    EXPECT_EQ(lock.record(), k.record);
    EXPECT_EQ(lock.listed(), k.listed);
    EXPECT_EQ(lock.dated(), k.dated);
  }
}

// Only the record held is read from memory: another record, or the one locked before any
// write, is read from the file.
TEST(DbfLockState, OnlyTheRecordHeldIsReadFromMemory) {
  using E = LockEvent;
  using S = LockState;
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::set<int64_t> held;  // among records 1 to 6
  };
  const Case cases[] = {
      {"nothing locked", {}, {}},
      {"locked, not written", {{E::kLock, 3, S::kLocked}}, {}},
      {"written under its lock", {{E::kLock, 3, S::kLocked}, {E::kHold, 0, S::kChanged}}, {3}},
      {"appended", {{E::kAppend, 5, S::kAppending}}, {5}},
      {"appended and stored",
       {{E::kSerialise, 0, S::kSerialised},
        {E::kAppend, 5, S::kSerialisedAppending},
        {E::kStoreAppended, 0, S::kSerialisedLocked}},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CursorLock lock;
    ASSERT_NO_FATAL_FAILURE(Walk(lock, k.steps));
    for (int64_t record = 1; record <= 6; ++record) {
      EXPECT_EQ(lock.Holds(record), k.held.count(record) == 1) << record;
    }
  }
}

// The rules of the protocol, stated apart from the table, hold for every transition in it.
TEST(DbfLockState, EveryLegalTransitionKeepsTheProtocol) {
  using E = LockEvent;
  auto gains = [](LockState from, LockState to, uint8_t f) { return !Has(from, f) && Has(to, f); };
  auto loses = [](LockState from, LockState to, uint8_t f) { return Has(from, f) && !Has(to, f); };
  int legal = 0;
  for (LockState from : kLockStates) {
    for (int e = 0; e < kLockEvents; ++e) {
      const E event = E(e);
      const std::optional<LockState> next = NextLockState(from, event);
      if (!next) continue;
      ++legal;
      const LockState to = *next;
      SCOPED_TRACE(Name(from) + " -> " + Name(to) + ", event " + std::to_string(e));
      // A cursor holds one record lock at most: one is taken only where none is held, by
      // RECLOCK or an append, and it goes only with a release.
      if (event == E::kLock || event == E::kAppend) {
        EXPECT_FALSE(Has(from, fact::kRecord));
      }
      if (gains(from, to, fact::kRecord)) {
        EXPECT_TRUE(event == E::kLock || event == E::kAppend);
      }
      if (loses(from, to, fact::kRecord)) {
        EXPECT_TRUE(event == E::kRelease || event == E::kWithdrawListed);
      }
      // An appended record leaves memory stored, withdrawn or released, never forgotten.
      if (loses(from, to, fact::kNew)) {
        EXPECT_TRUE(event == E::kStoreAppended || event == E::kRelease ||
                    event == E::kWithdrawListed);
      }
      if (event == E::kStoreAppended) {
        EXPECT_TRUE(Has(from, fact::kNew));
      }
      // The serialisation begins and ends only as such, and keeps the append lock meanwhile:
      // no other user appends between a find and its create.
      if (gains(from, to, fact::kSerial)) {
        EXPECT_EQ(event, E::kSerialise);
      }
      if (loses(from, to, fact::kSerial)) {
        EXPECT_EQ(event, E::kEndSerialise);
      }
      if (Has(from, fact::kSerial) && event != E::kEndSerialise) {
        EXPECT_TRUE(Has(to, fact::kAppend));
      }
      // The append lock is taken by an append, a memo write or the serialisation, only where
      // it is not held yet, and goes with a release or the serialisation's end.
      if (gains(from, to, fact::kAppend)) {
        EXPECT_TRUE(event == E::kAppend || event == E::kLockMemos || event == E::kSerialise);
      }
      if (event == E::kLockMemos || event == E::kSerialise) {
        EXPECT_FALSE(Has(from, fact::kAppend));
      }
      if (loses(from, to, fact::kAppend)) {
        EXPECT_TRUE(event == E::kRelease || event == E::kWithdrawListed ||
                    event == E::kEndSerialise);
      }
      // The date goes into the header under a record lock, with a change held.
      if (event == E::kDate) {
        EXPECT_TRUE(Has(from, fact::kRecord) && Has(from, fact::kHeld));
      }
    }
  }
  EXPECT_GT(legal, 0);
}

// Every state is reached from a free cursor, and leads back to it: no state is a dead end
// that would keep a lock for the life of the cursor.
TEST(DbfLockState, EveryStateIsReachedAndLeadsBackToFree) {
  auto reachable = [](LockState start) {
    std::set<LockState> seen = {start};
    std::vector<LockState> todo = {start};
    while (!todo.empty()) {
      LockState s = todo.back();
      todo.pop_back();
      for (int e = 0; e < kLockEvents; ++e) {
        std::optional<LockState> next = NextLockState(s, LockEvent(e));
        if (next && seen.insert(*next).second) todo.push_back(*next);
      }
    }
    return seen;
  };
  const std::set<LockState> from_free = reachable(LockState::kFree);
  for (LockState s : kLockStates) {
    SCOPED_TRACE(Name(s));
    EXPECT_EQ(from_free.count(s), 1u);
    EXPECT_EQ(reachable(s).count(LockState::kFree), 1u);
  }
}

// A transition the protocol does not allow trips an assertion in a debug build. A release
// build leaves the state as it was: the cursor believes it holds no more than before.
TEST(DbfLockStateDeathTest, AnIllegalTransitionTripsTheAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using E = LockEvent;
  using S = LockState;
  struct Case {
    std::string name;
    std::vector<Step> before;
    LockEvent event;
    int64_t record;
    std::string assertion;  // what the failed assertion says
    bool in_table;          // refused by the table of transitions (not by the record or date)
  };
  const std::string refused = "lock protocol does not allow";
  const Case cases[] = {
      {"a write held without a lock", {}, E::kHold, 0, refused, true},
      {"a second record lock", {{E::kLock, 1, S::kLocked}}, E::kLock, 2, refused, true},
      {"an append while a record stays locked",
       {{E::kLock, 1, S::kLocked}},
       E::kAppend,
       2,
       refused,
       true},
      {"an append while another is held",
       {{E::kAppend, 3, S::kAppending}},
       E::kAppend,
       4,
       refused,
       true},
      {"the append lock taken again for memos",
       {{E::kAppend, 3, S::kAppending}},
       E::kLockMemos,
       0,
       refused,
       true},
      {"the appends serialised twice",
       {{E::kSerialise, 0, S::kSerialised}},
       E::kSerialise,
       0,
       refused,
       true},
      {"the appends serialised with a record locked",
       {{E::kLock, 1, S::kLocked}},
       E::kSerialise,
       0,
       refused,
       true},
      {"the end of a serialisation that never began", {}, E::kEndSerialise, 0, refused, true},
      {"a store of a record that was not appended",
       {{E::kLock, 1, S::kLocked}, {E::kHold, 0, S::kChanged}},
       E::kStoreAppended,
       0,
       refused,
       true},
      {"a stored record withdrawn as listed",
       {{E::kAppend, 3, S::kAppending}, {E::kStoreAppended, 0, S::kAppended}},
       E::kWithdrawListed,
       0,
       refused,
       true},
      {"a release with nothing locked", {}, E::kRelease, 0, refused, true},
      {"the date written without a change held",
       {{E::kLock, 1, S::kLocked}},
       E::kDate,
       0,
       refused,
       true},
      {"the date written twice",
       {{E::kLock, 1, S::kLocked}, {E::kHold, 0, S::kChanged}, {E::kDate, 0, S::kChanged}},
       E::kDate,
       0,
       "dated_",
       false},
      {"a lock of no record", {}, E::kLock, 0, "record > 0", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CursorLock lock;
    ASSERT_NO_FATAL_FAILURE(Walk(lock, k.before));
#ifdef NDEBUG
    if (!k.in_table) continue;
    const LockState state = lock.state();
    const int64_t record = lock.record();
    lock.Change(k.event, k.record);
    EXPECT_EQ(lock.state(), state);
    EXPECT_EQ(lock.record(), record);
#else
    EXPECT_DEATH(lock.Change(k.event, k.record), k.assertion);
#endif
  }
}

}  // namespace
}  // namespace fl::testing
