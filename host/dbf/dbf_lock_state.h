// The lock state of a cursor over a table file: the locks it holds (dbf_file.h says which
// bytes they are), what it keeps in memory under them, and the one function that changes it.
// Internal to the DBF host.
//
// A state is a combination of five facts, and only the named combinations occur:
//   record   the lock of one record is held (a cursor holds one at most)
//   held     that record's bytes are held in memory with the changes made under the lock
//   new      the record held is appended, beyond the file's count, until it is stored
//   append   the table's append lock is held
//   serial   the appends are serialised (SerializeAppends is running)
//
//   state                 record held new append serial
//   kFree                    -     -    -     -      -
//   kLocked                  x     -    -     -      -
//   kChanged                 x     x    -     -      -
//   kStoringMemos            x     x    -     x      -    memo texts written at Unlock
//   kAppending               x     x    x     x      -
//   kAppended                x     -    -     x      -    stored at Unlock, released at once
//   kSerialised              -     -    -     x      x
//   kSerialisedLocked        x     -    -     x      x
//   kSerialisedChanged       x     x    -     x      x
//   kSerialisedAppending     x     x    x     x      x
//
// The cursor takes a lock first and then records it here, and records a release as it makes
// it: the state says what the cursor holds between its operations. An operation that needs
// two locks (an append: the append lock, then the new record's) keeps the first in a guard
// until it has both. Two facts ride along: whether the last append found its key listed
// already (ListedAlready), and whether the header's date of last update was written by this
// cursor, which a store under a record lock writes only once.
//
// The legal transitions are the rows of kLockTransitions; every change goes through
// CursorLock::Change, which asserts that its event is legal from the state the cursor is in.
// A release build (NDEBUG) keeps the state as it was on an event that is not legal there, so
// that the cursor never counts on a lock the protocol did not grant: a write to a record it
// has not recorded as locked is refused.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <optional>

namespace fl::host::dbf {

// The facts, as the bits of a state.
namespace lock_fact {
inline constexpr uint8_t kRecord = 1;
inline constexpr uint8_t kHeld = 2;
inline constexpr uint8_t kNew = 4;
inline constexpr uint8_t kAppend = 8;
inline constexpr uint8_t kSerial = 16;
}  // namespace lock_fact

enum class LockState : uint8_t {
  kFree = 0,
  kLocked = lock_fact::kRecord,
  kChanged = lock_fact::kRecord | lock_fact::kHeld,
  kStoringMemos = lock_fact::kRecord | lock_fact::kHeld | lock_fact::kAppend,
  kAppending = lock_fact::kRecord | lock_fact::kHeld | lock_fact::kNew | lock_fact::kAppend,
  kAppended = lock_fact::kRecord | lock_fact::kAppend,
  kSerialised = lock_fact::kAppend | lock_fact::kSerial,
  kSerialisedLocked = lock_fact::kRecord | lock_fact::kAppend | lock_fact::kSerial,
  kSerialisedChanged =
      lock_fact::kRecord | lock_fact::kHeld | lock_fact::kAppend | lock_fact::kSerial,
  kSerialisedAppending = lock_fact::kRecord | lock_fact::kHeld | lock_fact::kNew |
                         lock_fact::kAppend | lock_fact::kSerial,
};

inline constexpr LockState kLockStates[] = {LockState::kFree,
                                            LockState::kLocked,
                                            LockState::kChanged,
                                            LockState::kStoringMemos,
                                            LockState::kAppending,
                                            LockState::kAppended,
                                            LockState::kSerialised,
                                            LockState::kSerialisedLocked,
                                            LockState::kSerialisedChanged,
                                            LockState::kSerialisedAppending};

constexpr bool Has(LockState state, uint8_t fact) { return (uint8_t(state) & fact) != 0; }

enum class LockEvent : uint8_t {
  kStartAppend,     // an append begins: the last append's outcome is forgotten
  kLock,            // the current record's lock was taken
  kHold,            // the first write under the lock: the record is held in memory
  kLockMemos,       // the append lock was taken to write the held memo texts
  kDate,            // the header's date of last update was written
  kAppend,          // a blank record is held as appended, with its lock and the append lock
  kStoreAppended,   // the appended record, then the count, are in the file
  kWithdrawListed,  // the appended record is given up: a live record lists its key
  kRelease,         // the record's lock is released, what was held forgotten
  kSerialise,       // the append lock was taken to serialise the appends
  kEndSerialise,    // the serialisation ends
};

inline constexpr int kLockEvents = int(LockEvent::kEndSerialise) + 1;

struct LockTransition {
  LockEvent event;
  LockState from;
  LockState to;
};

// Every legal transition. The append lock goes with a release unless the appends are
// serialised; at the end of the serialisation it stays only with a record still appended.
inline constexpr LockTransition kLockTransitions[] = {
    // An append may begin wherever the cursor stands between its operations.
    {LockEvent::kStartAppend, LockState::kFree, LockState::kFree},
    {LockEvent::kStartAppend, LockState::kLocked, LockState::kLocked},
    {LockEvent::kStartAppend, LockState::kChanged, LockState::kChanged},
    {LockEvent::kStartAppend, LockState::kAppending, LockState::kAppending},
    {LockEvent::kStartAppend, LockState::kSerialised, LockState::kSerialised},
    {LockEvent::kStartAppend, LockState::kSerialisedLocked, LockState::kSerialisedLocked},
    {LockEvent::kStartAppend, LockState::kSerialisedChanged, LockState::kSerialisedChanged},
    {LockEvent::kStartAppend, LockState::kSerialisedAppending, LockState::kSerialisedAppending},

    {LockEvent::kLock, LockState::kFree, LockState::kLocked},
    {LockEvent::kLock, LockState::kSerialised, LockState::kSerialisedLocked},

    {LockEvent::kHold, LockState::kLocked, LockState::kChanged},
    {LockEvent::kHold, LockState::kSerialisedLocked, LockState::kSerialisedChanged},

    {LockEvent::kLockMemos, LockState::kChanged, LockState::kStoringMemos},

    {LockEvent::kDate, LockState::kChanged, LockState::kChanged},
    {LockEvent::kDate, LockState::kStoringMemos, LockState::kStoringMemos},
    {LockEvent::kDate, LockState::kSerialisedChanged, LockState::kSerialisedChanged},

    {LockEvent::kAppend, LockState::kFree, LockState::kAppending},
    {LockEvent::kAppend, LockState::kSerialised, LockState::kSerialisedAppending},

    {LockEvent::kStoreAppended, LockState::kAppending, LockState::kAppended},
    {LockEvent::kStoreAppended, LockState::kSerialisedAppending, LockState::kSerialisedLocked},

    {LockEvent::kWithdrawListed, LockState::kAppending, LockState::kFree},
    {LockEvent::kWithdrawListed, LockState::kSerialisedAppending, LockState::kSerialised},

    {LockEvent::kRelease, LockState::kLocked, LockState::kFree},
    {LockEvent::kRelease, LockState::kChanged, LockState::kFree},
    {LockEvent::kRelease, LockState::kStoringMemos, LockState::kFree},
    {LockEvent::kRelease, LockState::kAppending, LockState::kFree},
    {LockEvent::kRelease, LockState::kAppended, LockState::kFree},
    {LockEvent::kRelease, LockState::kSerialisedLocked, LockState::kSerialised},
    {LockEvent::kRelease, LockState::kSerialisedChanged, LockState::kSerialised},
    {LockEvent::kRelease, LockState::kSerialisedAppending, LockState::kSerialised},

    {LockEvent::kSerialise, LockState::kFree, LockState::kSerialised},

    {LockEvent::kEndSerialise, LockState::kSerialised, LockState::kFree},
    {LockEvent::kEndSerialise, LockState::kSerialisedLocked, LockState::kLocked},
    {LockEvent::kEndSerialise, LockState::kSerialisedChanged, LockState::kChanged},
    {LockEvent::kEndSerialise, LockState::kSerialisedAppending, LockState::kAppending},
};

namespace lock_table {

// The transitions by state and event, for a lookup in constant time; 0xFF: not legal.
inline constexpr uint8_t kIllegal = 0xFF;
constexpr auto Build() {
  std::array<std::array<uint8_t, kLockEvents>, 32> next{};
  for (auto& row : next) row.fill(kIllegal);
  for (const LockTransition& t : kLockTransitions) {
    next[uint8_t(t.from)][size_t(t.event)] = uint8_t(t.to);
  }
  return next;
}
inline constexpr auto kNext = Build();

// What the facts of every named state must agree with: the new record is the one held, what
// is held is under its record's lock, and an appended record and the serialisation each keep
// the append lock.
constexpr bool Consistent(LockState s) {
  using namespace lock_fact;
  return (!Has(s, kNew) || (Has(s, kHeld) && Has(s, kAppend))) &&
         (!Has(s, kHeld) || Has(s, kRecord)) && (!Has(s, kSerial) || Has(s, kAppend));
}
constexpr bool AllConsistent() {
  for (LockState s : kLockStates) {
    if (!Consistent(s)) return false;
  }
  return true;
}
static_assert(AllConsistent(), "every named state is a combination the protocol allows");

constexpr bool Named(LockState s) {
  for (LockState named : kLockStates) {
    if (named == s) return true;
  }
  return false;
}
constexpr bool EachOnce() {
  for (size_t i = 0; i < std::size(kLockTransitions); ++i) {
    for (size_t j = i + 1; j < std::size(kLockTransitions); ++j) {
      if (kLockTransitions[i].event == kLockTransitions[j].event &&
          kLockTransitions[i].from == kLockTransitions[j].from) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EachOnce(), "an event leads to one state from each state");
constexpr bool AllNamed() {
  for (const LockTransition& t : kLockTransitions) {
    if (!Named(t.from) || !Named(t.to)) return false;
  }
  return true;
}
static_assert(AllNamed(), "a transition joins two named states");

}  // namespace lock_table

// The state `event` leads to from `from`; nothing when the event is not legal there.
constexpr std::optional<LockState> NextLockState(LockState from, LockEvent event) {
  const uint8_t to = lock_table::kNext[uint8_t(from)][size_t(event)];
  if (to == lock_table::kIllegal) return std::nullopt;
  return LockState(to);
}

// The lock state of one cursor.
class CursorLock {
 public:
  LockState state() const { return state_; }
  // The record whose lock is held; 0 when none is.
  int64_t record() const { return record_; }
  // True when `record`'s bytes are held in memory, to be stored at Unlock.
  bool Holds(int64_t record) const { return Has(state_, lock_fact::kHeld) && record_ == record; }
  bool changed() const { return Has(state_, lock_fact::kHeld) && !appending(); }
  bool appending() const { return Has(state_, lock_fact::kNew); }
  bool append_locked() const { return Has(state_, lock_fact::kAppend); }
  bool serialised() const { return Has(state_, lock_fact::kSerial); }
  // The last append added nothing: a live record listed its key already.
  bool listed() const { return listed_; }
  // The header's date of last update was written by this cursor.
  bool dated() const { return dated_; }

  // The one change of state. `record` is the record whose lock kLock and kAppend took, and is
  // 0 for every other event. Asserts that the event is legal from the current state (see
  // above for a release build), and that the date is written once.
  void Change(LockEvent event, int64_t record = 0) {
    const std::optional<LockState> next = NextLockState(state_, event);
    assert(next.has_value() && "a transition the lock protocol does not allow");
    assert((event == LockEvent::kLock || event == LockEvent::kAppend) == (record > 0));
    assert(event != LockEvent::kDate || !dated_);
    if (!next) return;
    state_ = *next;
    switch (event) {
      case LockEvent::kStartAppend:
        listed_ = false;
        break;
      case LockEvent::kLock:
      case LockEvent::kAppend:
        record_ = record;
        break;
      case LockEvent::kWithdrawListed:
        listed_ = true;
        record_ = 0;
        break;
      case LockEvent::kRelease:
        record_ = 0;
        break;
      case LockEvent::kDate:
      case LockEvent::kStoreAppended:
        dated_ = true;
        break;
      case LockEvent::kHold:
      case LockEvent::kLockMemos:
      case LockEvent::kSerialise:
      case LockEvent::kEndSerialise:
        break;
    }
  }

 private:
  LockState state_ = LockState::kFree;
  int64_t record_ = 0;
  bool listed_ = false;
  bool dated_ = false;
};

}  // namespace fl::host::dbf
