/*
 * Turns a failure into a call of the thread's current handler and, when that handler returns, into
 * a C++ exception. Raise reads one thread-local slot, which ErrorHandlerScope objects set and put
 * back like a stack. An abandoned error travels as Abandoned up to the nearest RunProtected, which
 * hands it back as a value; a declined one travels on as ErrorException. The rest builds the
 * one-line message and carries an error into an object Value and back.
 */
#include "firma/common/error.h"

#include <utility>

#include "firma/common/object.h"

namespace fl {

namespace {

// The current handler of this thread. The library runs on the thread that calls it, so each
// thread has its own current handler.
thread_local ErrorHandlerScope::Current current_handler;

[[noreturn]] void Abandon(const Error& error) { throw Abandoned{error}; }

// A handler that throws Abandoned, held as the plain function it is.
bool IsAbandoning(const ErrorHandler& handler) {
  // target matches only the exact stored type, so a lambda that calls Abandon is not recognised
  // here; Raise then calls it like any other handler, and the error is still abandoned.
  auto* target = handler.target<void (*)(const Error&)>();
  return target != nullptr && *target == &Abandon;
}

constexpr const char* kErrorAttributes[] = {"kind",   "operation",   "table",
                                            "column", "description", "detail"};

// Built once, on first use, so ErrorFromValue can tell an error object by the address of its
// class.
ClassPtr ErrorClass() {
  std::lock_guard lock(ClassRegistrationLock());
  static ClassPtr cls = [] {
    ClassBuilder b("Error");
    for (const char* name : kErrorAttributes) b.Attribute(name);
    return b.Build();
  }();
  return cls;
}

}  // namespace

std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kRuntime:
      return "runtime";
    case ErrorKind::kArgument:
      return "argument";
    case ErrorKind::kNotFound:
      return "not found";
    case ErrorKind::kLocked:
      return "locked";
    case ErrorKind::kIo:
      return "io";
    case ErrorKind::kCorrupt:
      return "corrupt";
    case ErrorKind::kDatabase:
      return "database";
    case ErrorKind::kInternal:
      return "internal";
  }
  return "?";
}

namespace {

// Parts of a message may carry bytes of a stored record: a control byte there would split the
// one-line message or drive the terminal, so it is shown escaped. Bytes from 0x80 up are the
// letters of code page 852 and stay.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // 0x1B becomes \x1b: the high half gives 1, the low half b. The test needs the unsigned byte,
    // since a signed char from 0x80 up would be negative and pass for a control.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The dot, the space and the colon appear only when something stands before them: table FIRMA with
// column NIP gives FIRMA.NIP, a column alone gives NIP.
std::string Error::Message() const {
  std::string out = operation;
  std::string where = table;
  if (!column.empty()) where += (where.empty() ? "" : ".") + column;
  if (!where.empty()) out += (out.empty() ? "" : " ") + where;
  if (!description.empty()) out += (out.empty() ? "" : ": ") + description;
  if (!detail.empty()) out += " (" + detail + ")";
  return Escaped(out);
}

// error_ is declared before message_, so it is filled first and the message is built from it, not
// from the emptied parameter.
ErrorException::ErrorException(Error error)
    : error_(std::move(error)), message_(error_.Message()) {}

void Raise(Error error) {
  const ErrorHandlerScope::Current current = current_handler;
  // Throwing here moves the error; going through Abandon would copy it, as a handler gets a const
  // reference.
  if (current.abandoning) throw Abandoned{std::move(error)};
  if (current.handler != nullptr && *current.handler) (*current.handler)(error);
  throw ErrorException(std::move(error));
}

void RaiseRuntime(std::string operation, std::string table, std::string column,
                  std::string description) {
  Error e;
  e.operation = std::move(operation);
  e.table = std::move(table);
  e.column = std::move(column);
  e.description = std::move(description);
  Raise(std::move(e));
}

ErrorHandler AbandoningHandler() { return &Abandon; }

ErrorHandlerScope::ErrorHandlerScope(ErrorHandler handler)
    : handler_(std::move(handler)), previous_(current_handler) {
  if (IsAbandoning(handler_)) {
    current_handler = {nullptr, true};
  } else {
    current_handler = {&handler_, false};
  }
}

ErrorHandlerScope::ErrorHandlerScope(AbandonTag) : previous_(current_handler) {
  current_handler = {nullptr, true};
}

ErrorHandlerScope::~ErrorHandlerScope() { current_handler = previous_; }

const ErrorHandler& ErrorHandlerScope::previous() const {
  static const ErrorHandler kDefault;
  static const ErrorHandler kAbandoning = &Abandon;
  if (previous_.abandoning) return kAbandoning;
  return previous_.handler != nullptr ? *previous_.handler : kDefault;
}

// A scope holding an empty handler counts as the default too, just as Raise skips such a handler.
bool DefaultHandlerCurrent() {
  const ErrorHandlerScope::Current current = current_handler;
  return !current.abandoning && (current.handler == nullptr || !*current.handler);
}

// ErrorException is itself a std::exception, so its clause must stand first; otherwise an error
// the handler had already declined would be raised again as internal. The outer try also catches
// the Abandoned that Raise throws from the inner clause.
std::optional<Error> RunProtected(FunctionRef<void()> body) {
  try {
    try {
      body();
    } catch (const ErrorException&) {
      throw;  // the current handler let it travel on
    } catch (const std::exception& stray) {
      Error e;
      e.kind = ErrorKind::kInternal;
      e.description = stray.what();
      Raise(std::move(e));
    }
  } catch (Abandoned& abandoned) {
    return std::move(abandoned.error);
  }
  return std::nullopt;
}

// An ErrorException still gets out when body sets up a scope of its own whose handler declines the
// error.
std::optional<Error> RunSilently(FunctionRef<void()> body) {
  ErrorHandlerScope scope(ErrorHandlerScope::AbandonTag{});
  return RunProtected(body);
}

Value ErrorValue(const Error& error) {
  Value v = ErrorClass()->New();
  Object& o = *v.AsObject();
  o.Set("kind", Int(static_cast<int64_t>(error.kind)));
  o.Set("operation", Str(error.operation));
  o.Set("table", Str(error.table));
  o.Set("column", Str(error.column));
  o.Set("description", Str(error.description));
  o.Set("detail", Str(error.detail));
  return v;
}

std::optional<Error> ErrorFromValue(const Value& v) {
  if (!v.IsObject() || &v.AsObject()->klass() != ErrorClass().get()) return std::nullopt;
  Object& o = *v.AsObject();
  Error e;
  e.kind = static_cast<ErrorKind>(o.Get("kind").AsWhole());
  e.operation = o.Get("operation").AsString();
  e.table = o.Get("table").AsString();
  e.column = o.Get("column").AsString();
  e.description = o.Get("description").AsString();
  e.detail = o.Get("detail").AsString();
  return e;
}

}  // namespace fl
