// The error model of the host: one current error handler per thread; a failing operation
// raises by calling the current handler with an error object.
//
// Handlers change only through ErrorHandlerScope, which restores the previous handler on
// every exit, exceptions included. The default handler (no scope active) throws
// ErrorException, so an error nobody protects against reaches the caller as an exception.
// The abandoning handler throws Abandoned, which only RunProtected catches: that is how an
// error is handed to the innermost running protected phase. (WatchAbandoned sees it pass and
// lets it go on.)
//
// Thread safety: the current handler, and every ErrorHandlerScope and protected phase, belong to
// the thread that runs them; an error raised on a thread goes to that thread's handler. An Error
// and an ErrorException are plain values, safe to hand to another thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "firma/common/function_ref.h"
#include "firma/common/value.h"

namespace fl {

enum class ErrorKind {
  kRuntime,   // a failing operation of the language or the host (missing column, wrong kind)
  kArgument,  // a wrong argument given to an operation
  kNotFound,  // a table, file, name or attribute that does not exist
  kLocked,    // a record or table held by another user
  kIo,        // the operating system refused
  kCorrupt,   // stored data that cannot be read as what it claims to be
  kDatabase,  // the SQL database refused
  kInternal,  // a fault of the program itself
};

std::string_view ErrorKindName(ErrorKind kind);

// What a person needs to act on a failure.
struct Error {
  ErrorKind kind = ErrorKind::kRuntime;
  std::string operation;    // host operation or language action: "OTWORZZBIOR", "FIELD", "+"
  std::string table;        // table or file involved, when one is
  std::string column;       // column or attribute involved, when one is
  std::string description;  // what went wrong, naming kinds where they matter
  std::string detail;       // operating-system or database detail

  // One line: "OTWORZZBIOR FIRMA.NIP: description (detail)". Control bytes (0x00 to 0x1F,
  // 0x7F) are shown escaped (\n, \r, \t, \x1b), so the line stays one line and nothing of a
  // stored record reaches a terminal as a control sequence; the fields keep the raw bytes.
  std::string Message() const;
};

// Thrown by the default handler: the error left every protection and reaches the caller.
class ErrorException : public std::exception {
 public:
  explicit ErrorException(Error error);
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Error error_;
  std::string message_;
};

// Thrown by the abandoning handler; deliberately not a std::exception so that nothing but
// RunProtected takes it for an ordinary failure.
struct Abandoned {
  Error error;
};

using ErrorHandler = std::function<void(const Error&)>;

// Calls the current handler with the error. A handler that returns declines the error, which
// then travels on as ErrorException.
[[noreturn]] void Raise(Error error);

// Shorthand for the common run-time error.
[[noreturn]] void RaiseRuntime(std::string operation, std::string table, std::string column,
                               std::string description);

// The handler that abandons the failing step and hands the error to the innermost running
// protected phase.
ErrorHandler AbandoningHandler();

// Installs a handler for the lifetime of the scope; the previous one is installed again when
// the scope ends, however it ends. The scope keeps its handler and the thread points at it, so
// installing and restoring moves no handler; a scope that abandons holds none at all. Scopes
// end in the reverse order of their beginning, as the objects of a block do.
class ErrorHandlerScope {
 public:
  explicit ErrorHandlerScope(ErrorHandler handler);
  ~ErrorHandlerScope();
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

  // The handler that was current when the scope began.
  const ErrorHandler& previous() const;

  // What is current on a thread: the default handler (no handler, not abandoning), the
  // abandoning handler, or the handler kept by a scope.
  struct Current {
    const ErrorHandler* handler = nullptr;
    bool abandoning = false;
  };

 private:
  friend std::optional<Error> RunSilently(FunctionRef<void()> body);
  struct AbandonTag {};
  explicit ErrorHandlerScope(AbandonTag);

  ErrorHandler handler_;
  Current previous_;
};

// True while no ErrorHandlerScope is active on this thread: the default handler is current.
bool DefaultHandlerCurrent();

// Runs body as a protected phase. When the current handler abandons a failing step inside
// body, the phase ends and the error is returned; a normal end returns nothing. A stray C++
// exception of body becomes an error of kind internal raised through the current handler.
// Errors that the current handler does not abandon travel on. Costs a call when nothing fails:
// the body is borrowed, never copied, and the protection is a try block.
std::optional<Error> RunProtected(FunctionRef<void()> body);

// A silent protection with its own abandoning handler: the error is dropped, the handler
// that was current before is current again afterwards. Returns the dropped error, if any.
std::optional<Error> RunSilently(FunctionRef<void()> body);

// Runs body; an error that leaves it for the innermost running protected phase (the
// abandoning handler took it) is shown to `seen` on its way, and travels on unchanged. No
// handler changes and nothing is stopped, so the phase reports or drops the error as it would
// have; costs nothing while nothing fails. For a layer that must know which of its errors went
// to a phase, where a silent one may drop them.
template <typename Body, typename Seen>
decltype(auto) WatchAbandoned(Body&& body, Seen&& seen) {
  try {
    return std::forward<Body>(body)();
  } catch (const Abandoned& abandoned) {
    seen(abandoned.error);
    throw;
  }
}

// Wraps an error as an object Value, as diagnostics receive it; the object answers the
// attributes operation, table, column, description, detail and kind.
Value ErrorValue(const Error& error);
// The error held by a Value made by ErrorValue; nothing for any other Value.
std::optional<Error> ErrorFromValue(const Value& v);

}  // namespace fl
