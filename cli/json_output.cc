/*
 * Builds the JSON documents and their parts from values, errors, changes and held records. Texts
 * from the library are code page 852 and are converted on the way in, while those of a
 * SelectionResult or a CommandError's own text are UTF-8 already and are copied as they are.
 * Values go through Converter, which walks nested arrays and objects and keeps a stack of the open
 * ones. Key order is the order of assignment, so moving a line moves a key in the output; Dump
 * turns the finished tree into text.
 */
#include "firma/cli/json_output.h"

#include <vector>

#include "firma/common/cp852.h"
#include "firma/common/object.h"

namespace fl::cli {

namespace {

// Containers being written, outermost first: a container met again inside itself would
// recurse without end.
class Converter {
 public:
  Json Convert(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNil:
        return nullptr;
      case Value::Kind::kLogical:
        return v.AsLogical();
      case Value::Kind::kWhole:
        return v.AsWhole();
      case Value::Kind::kDecimal:
        return v.AsDecimal();
      case Value::Kind::kString:
        // The blanks that pad a text to its column are the store's, not the value's.
        return Cp852ToUtf8(TrimTrailingBlanks(v.AsString()));
      case Value::Kind::kDate:
        return v.AsDate().ToIso();
      case Value::Kind::kArray: {
        // Enter and Leave must pair up around the elements. An array that holds the same inner
        // array twice is fine, since the first visit has left before the second enters; only one
        // that is still open is refused.
        Enter(v.AsArray().get());
        Json out = Json::array();
        for (const Value& element : *v.AsArray()) out.push_back(Convert(element));
        Leave();
        return out;
      }
      case Value::Kind::kObject:
        return ConvertObject(*v.AsObject());
    }
    // Each case above returns, so this is reached only by a kind that has no case.
    return nullptr;
  }

 private:
  Json ConvertObject(Object& object) {
    Enter(&object);
    Json out = Json::object();
    const Class& cls = object.klass();
    // A class object has no instance attributes to show, so the class's own are listed for it.
    const std::vector<AttributeDecl>& attributes =
        object.IsClassObject() ? cls.class_attributes() : cls.attributes();
    for (const AttributeDecl& attribute : attributes) {
      // Skipped before the value is read, so a cycle that runs through a hidden attribute does not
      // raise.
      if (attribute.visibility == Visibility::kHidden) continue;
      out[Cp852ToUtf8(attribute.name)] = Convert(object.Get(attribute.name));
    }
    Leave();
    return out;
  }

  void Enter(const void* container) {
    // Compares addresses, not contents: two equal arrays nested in each other are no cycle.
    for (const void* open : open_) {
      if (open == container) {
        Error e;
        e.kind = ErrorKind::kInternal;
        e.operation = "JSON";
        e.description = "a value contains itself and has no JSON form";
        Raise(std::move(e));
      }
    }
    open_.push_back(container);
  }
  void Leave() { open_.pop_back(); }

  // Addresses kept for comparison and not dereferenced; they own nothing.
  std::vector<const void*> open_;
};

Json TextOrNull(const std::string& cp852) {
  // An empty part counts as not known, which the documents show as null rather than "".
  if (cp852.empty()) return nullptr;
  return Cp852ToUtf8(cp852);
}

}  // namespace

// A new Converter for each call, so the stack starts empty even after an earlier conversion
// raised.
Json ToJson(const Value& value) { return Converter().Convert(value); }

Json SettingsJson(const Array& pairs) {
  Json out = Json::object();
  for (const Value& pair : pairs) {
    // The order matters: at(0) is read only once the pair is known to be an array of two or more.
    // Malformed pairs are passed over silently, and a repeated name keeps its first place with the
    // last value: [A, 1], [B], [A, 2] gives {"A": 2}.
    if (!pair.IsArray() || pair.AsArray()->size() < 2 || !pair.AsArray()->at(0).IsString()) {
      continue;
    }
    out[Cp852ToUtf8(pair.AsArray()->at(0).AsString())] = ToJson(pair.AsArray()->at(1));
  }
  return out;
}

std::string_view KindWord(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kRuntime:
      return "runtime";
    case ErrorKind::kArgument:
      return "argument";
    case ErrorKind::kNotFound:
      return "not_found";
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
  return "internal";
}

Json ToJson(const Error& error) {
  Json out = Json::object();
  out["kind"] = std::string(KindWord(error.kind));
  out["operation"] = TextOrNull(error.operation);
  out["table"] = TextOrNull(error.table);
  out["column"] = TextOrNull(error.column);
  out["description"] = TextOrNull(error.description);
  out["detail"] = TextOrNull(error.detail);
  out["message"] = Cp852ToUtf8(error.Message());
  return out;
}

Json ToJson(const SelectionResult::Report& report) {
  // These texts are UTF-8, so TextOrNull would garble their letters by converting them a second
  // time.
  auto text_or_null = [](const std::string& utf8) {
    return utf8.empty() ? Json(nullptr) : Json(utf8);
  };
  Json out = Json::object();
  out["kind"] = std::string(ErrorKindName(report.kind));
  out["operation"] = text_or_null(report.operation);
  out["table"] = text_or_null(report.table);
  out["column"] = text_or_null(report.column);
  out["description"] = text_or_null(report.description);
  out["detail"] = text_or_null(report.detail);
  out["message"] = report.message;
  return out;
}

Json DocumentHead(const std::optional<std::string>& root) {
  Json out = Json::object();
  out["format"] = kDocumentFormat;
  // The key is written even without a data set, so a reader need not test for its presence.
  out["root"] = root ? Json(*root) : Json(nullptr);
  return out;
}

Json FailedDocument(const std::optional<std::string>& root, const Json& middle,
                    const CommandError& failure) {
  Json out = DocumentHead(root);
  out["completed"] = false;
  // Copied after "completed" and before "error" to keep the documented order. A key in `middle`
  // that repeats an earlier one replaces its value in place.
  for (const auto& [key, value] : middle.items()) out[key] = value;
  Json shown = ToJson(failure.error());
  // A message of the command's own is UTF-8 already, and may hold what code page 852 lacks.
  if (!failure.text().empty()) shown["description"] = failure.text();
  // Replaces the message ToJson made, so that the document and the error stream give the same
  // words.
  shown["message"] = failure.what();
  out["error"] = std::move(shown);
  return out;
}

Json ToJson(const host::Change& change) {
  Json out = Json::object();
  out["table"] = Cp852ToUtf8(change.table);
  out["record"] = change.record;
  out["appended"] = change.appended;
  if (change.structure.empty()) {
    out["structure"] = nullptr;
  } else {
    out["structure"] = change.structure;
  }
  // An appended record or a change of structure has no old and new value, yet all seven keys are
  // written. A created table has no column to name and gets null there.
  if (change.appended || !change.structure.empty()) {
    out["column"] = change.column.empty() ? Json(nullptr) : Json(Cp852ToUtf8(change.column));
    out["old"] = nullptr;
    out["new"] = nullptr;
  } else {
    // An ordinary change of one field, such as column "NIP", old "1", new "2".
    out["column"] = Cp852ToUtf8(change.column);
    out["old"] = ToJson(change.old_value);
    out["new"] = ToJson(change.new_value);
  }
  return out;
}

Json ToJson(const host::HeldRecord& held) {
  Json out = Json::object();
  out["table"] = Cp852ToUtf8(held.table);
  out["record"] = held.record;
  out["operation"] = held.operation;
  return out;
}

// Unlike the host's form above, the table's name is UTF-8 here and must not be converted again.
Json ToJson(const SelectionResult::Held& held) {
  Json out = Json::object();
  out["table"] = held.table;
  out["record"] = held.record;
  out["operation"] = held.operation;
  return out;
}

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fl::cli
