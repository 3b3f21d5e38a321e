/*
 * Builds the objects that a host puts into global variables, from classes made at run time with
 * ClassBuilder. The application and print-settings classes are built once and shared by their
 * objects. A window builds its two classes anew at each call, because their methods capture the
 * sink and the status passed in.
 */
#include "firma/host/host_objects.h"

#include "firma/common/object.h"

namespace fl::host {

namespace {

ClassPtr AppClass() {
  // Taken before the static is reached, so that the class is built while this thread holds the
  // registration lock; later calls find it ready.
  std::lock_guard lock(ClassRegistrationLock());
  static ClassPtr cls = ClassBuilder("Aplikacja").Attribute("firma_id").Build();
  return cls;
}

ClassPtr PrintSettingsClass() {
  std::lock_guard lock(ClassRegistrationLock());
  static ClassPtr cls = [] {
    ClassBuilder b("MagDrukUstawienia");
    // The attributes come from PrintSettingNames, so a name added there becomes an attribute here
    // without a second list to keep in step.
    for (const std::string& name : PrintSettingNames()) b.Attribute(name);
    return b.Build();
  }();
  return cls;
}

}  // namespace

Value MakeApp(int64_t firma_id) {
  Value app = AppClass()->New();
  app.AsObject()->Set("firma_id", Int(firma_id));
  return app;
}

// The methods keep copies of the sink, so the caller's own may go away, but whatever it captured
// by reference must outlive the window. It must not be empty, since calling an empty std::function
// throws.
Value MakeHeadlessWindow(int64_t status, EventSink sink) {
  // Each window gets its own classes: their methods carry the window's sink.
  Value menu = ClassBuilder("Menu")
                   .Method("Reload", MethodLevel::kInstance,
                           [sink](Object&, Args) {
                             sink("GOkno:oMenu:Reload()");
                             return Value();
                           })
                   .Build()
                   ->New();
  Value window = ClassBuilder("OknoGlowne")
                     .Attribute("oMenu")
                     .Method("status", MethodLevel::kInstance,
                             [sink, status](Object&, Args) {
                               sink("GOkno:status()");
                               return Int(status);
                             })
                     .Method("Aktualizuj", MethodLevel::kInstance,
                             [sink](Object&, Args) {
                               sink("GOkno:Aktualizuj()");
                               return Value();
                             })
                     .Build()
                     ->New();
  window.AsObject()->Set("oMenu", menu);
  return window;
}

const std::vector<std::string>& PrintSettingNames() {
  static const std::vector<std::string> names = {
      "FakturaProformaZVAT",        "WielkoscCzcionkiFaktury",      "WielkoscCzcionkiFakturyUwagi",
      "IloscDrukowanychFaktur",     "IloscDrukowanychWZ",           "FormatFaktury",
      "FormatFakturyNabywcaX",      "FormatFakturyNabywcaY",        "FormatFakturyNabywcaSz",
      "FormatFakturyNabywcaWY",     "FormatFakturyFormyPodNabywca", "MiejsceNaPodpisyNaFakturze",
      "RedukcjaProcentowaOdstepow", "lDodatkowyOdstepPoRazem",      "lDodatkowyOdstepPoSlownie",
      "lDrukujStopkeFakturyNaDole", "lDrukujStopkeWZNaDole",
  };
  return names;
}

Value MakePrintSettings() { return PrintSettingsClass()->New(); }

}  // namespace fl::host
