#include "firma/settings/ustawienia_firmy.h"

#include "firma/common/error.h"
#include "firma/common/expect.h"
#include "firma/common/host_globals.h"
#include "firma/common/object.h"
#include "firma/common/scope_exit.h"
#include "firma/host/host.h"

namespace fl {

namespace {

constexpr std::string_view kClassName = "UstawieniaFirmy";
constexpr size_t kAFields = 0;  // slot of the hidden attribute aFields

Array& Fields(Object& self) {
  Value& fields = self.Slot(kAFields);
  if (!fields.IsArray()) fields = Value::NewArray();
  return *fields.AsArray();
}

// The pair whose name is exactly `name`, or nullptr. The walk reads the length anew at every
// step, as the settings may change under it only through these methods.
Array* FindPair(Object& self, const Value& name) {
  Array& fields = Fields(self);
  for (size_t i = 0; i < fields.size(); ++i) {
    Array& pair = *fields[i].AsArray();
    if (Equal(pair[0], name) && name.IsString()) return &pair;
  }
  return nullptr;
}

Value GetNoIVar(Object& self, Args args) {
  Value name = args.empty() ? Value() : args[0];
  Array* pair = FindPair(self, name);
  return pair ? (*pair)[1] : Value();
}

Value SetNoIVar(Object& self, Args args) {
  Value name = args.size() > 0 ? args[0] : Value();
  Value value = args.size() > 1 ? args[1] : Value();
  if (Array* pair = FindPair(self, name)) {
    (*pair)[1] = std::move(value);
  } else {
    Fields(self).push_back(Value::NewArray({std::move(name), std::move(value)}));
  }
  return Value();
}

void Set(Object& self, const Value& name, const Value& value) {
  Value args[2] = {name, value};
  SetNoIVar(self, Args(args, 2));
}

bool FirmaIdIsZero(host::Host& host) {
  return Equal(GetAttr(host.globals().Get(kOApp), "firma_id"), Int(0));
}

// Undoes what an interrupted load or save left behind: the query result it had open, the
// lock and the settings table, and the table the caller had selected. Each undo runs on its
// own and drops its own failure, so that the error that ended the method is the one that
// travels on and no table stays locked for the other workstations.
class Cleanup {
 public:
  explicit Cleanup(host::Host& host) : host_(host), selected_(host.SELECT()) {}
  ~Cleanup() {
    if (!armed_) return;
    // Releasing the query result selects the settings table again.
    if (query_open_) RunSilently([&] { host_.XQLCLOSE(); });
    if (opened_) {
      RunSilently([&] { host_.RECUNLOCK(); });
      RunSilently([&] { host_.ZAMKNIJZBIOR(); });
    }
    RunSilently([&] { host_.DBSELECTAREA(selected_); });
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  // The settings table is now open and selected; from here on only a query result is
  // selected over it, and only while one is open.
  void Opened() { opened_ = true; }
  void QueryOpen(bool open) { query_open_ = open; }
  // The normal way out: closes the settings table and selects the caller's table, letting
  // their errors travel.
  void Finish() {
    armed_ = false;
    {
      ScopeExit reselect_on_failure([&] { RunSilently([&] { host_.DBSELECTAREA(selected_); }); });
      host_.ZAMKNIJZBIOR();
      reselect_on_failure.Dismiss();
    }
    host_.DBSELECTAREA(selected_);
  }

 private:
  host::Host& host_;
  int selected_;
  bool opened_ = false;
  bool query_open_ = false;
  bool armed_ = true;
};

Value Wczytaj(Object& self, Args) {
  host::Host& host = host::Current();
  Cleanup cleanup(host);
  self.Slot(kAFields) = Value::NewArray();
  if (host.XDLISSQLTABLE(kUstaw) && FirmaIdIsZero(host)) {
    if (!host.XQLEXISTS("#SELECT * FROM USTAW WHERE 1=1")) {
      host.XQL("#SELECT * FROM USTAW");
      cleanup.QueryOpen(true);
      host.RECAPPEND(Bool(true));
      host.RECUNLOCK();
      cleanup.QueryOpen(false);
      host.XQLCLOSE();
    }
  }
  if (FirmaIdIsZero(host)) {
    // A table that cannot be brought up to date is still loaded as it stands; a data directory
    // that is no text is one more reason it cannot.
    RunSilently([&] {
      host.XDLSTRUCTUREUPDATE(
          ExpectString(host.globals().Get(kKatalogDanych), {"wczytaj", "", kKatalogDanych}) +
          "\\Tabele\\Ustaw");
    });
  }
  host.OTWORZZBIOR(kUstaw);
  cleanup.Opened();
  Value columns = host.DBSTRUCT();
  if (host.Eof()) {
    host.RECAPPEND(Bool(true));
    host.RECUNLOCK();
  }
  if (IsEmpty(host.ReadColumn(kEdekpodr))) {
    Value years = Send(host.Evaluate("DaneRoczne()"), "DostepneLata");
    if (years.IsArray() && !years.AsArray()->empty()) {
      Value year = years.AsArray()->back();
      if (host.XQL("FROM FIRMA WHERE ROK={1}", year)) {
        cleanup.QueryOpen(true);
        Value kept = host.ReadColumn(kEdekpodk);
        cleanup.QueryOpen(false);
        host.XQLCLOSE();
        if (host.RECLOCK()) {
          host.WriteColumn(kEdekpodk, kept);
          host.WriteColumn(kEdekpodr, Int(host.Today().year() - 2));
          host.RECUNLOCK();
        }
      }
    }
  }
  for (const Value& entry : *columns.AsArray()) {
    const Value& name = entry.AsArray()->at(0);
    Set(self, name, host.FIELDGET(host.FIELDPOS(name.AsString())));
  }
  cleanup.Finish();
  return Value();
}

Value Zapisz(Object& self, Args args) {
  host::Host& host = host::Current();
  Value name = args.size() > 0 ? args[0] : Value();
  Value value = args.size() > 1 ? args[1] : Value();
  if (!name.IsString()) {
    Error e;
    e.kind = ErrorKind::kArgument;
    e.operation = "zapisz";
    e.table = std::string(kUstaw);
    e.description = "setting name: expected string, got " + std::string(KindName(name.kind()));
    Raise(std::move(e));
  }
  Cleanup cleanup(host);
  host.OTWORZZBIOR(kUstaw);
  cleanup.Opened();
  if (host.RECLOCK()) {
    host.FIELDPUT(host.FIELDPOS(name.AsString()), value);
    host.RECUNLOCK();
    Set(self, name, value);
  }
  cleanup.Finish();
  return Value();
}

}  // namespace

std::vector<Setting> SettingsOf(const Value& settings) {
  std::vector<Setting> out;
  if (!settings.IsObject() || settings.AsObject()->IsClassObject() ||
      settings.AsObject()->klass().name() != kClassName ||
      settings.AsObject()->SlotCount() <= kAFields) {
    return out;
  }
  const Value& fields = settings.AsObject()->Slot(kAFields);
  if (!fields.IsArray()) return out;
  for (const Value& pair : *fields.AsArray()) {
    const Array& p = *pair.AsArray();
    out.push_back({p[0], p[1]});
  }
  return out;
}

Value USTAWIENIAFIRMY() {
  std::lock_guard lock(ClassRegistrationLock());
  static ClassPtr cache;
  if (cache) return Value::OfObject(cache);
  cache = ClassBuilder(std::string(kClassName))
              .Attribute("aFields", Visibility::kHidden)
              .Method("init", MethodLevel::kInstance,
                      [](Object& self, Args) {
                        self.Slot(kAFields) = Value::NewArray();
                        return Value();
                      })
              .Method("wczytaj", MethodLevel::kInstance, Wczytaj)
              .Method("zapisz", MethodLevel::kInstance, Zapisz)
              .Method("setNoIVar", MethodLevel::kInstance, SetNoIVar)
              .Method("getNoIVar", MethodLevel::kInstance, GetNoIVar)
              .Method("INITCLASS", MethodLevel::kClass,
                      [](Object& cls, Args) { return Value::OfObject(cls.shared_from_this()); })
              .Build();
  cache->Send("INITCLASS");
  return Value::OfObject(cache);
}

}  // namespace fl
