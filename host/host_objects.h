// Objects that a host application provides in global variables, shared by every host: the
// application object (oApp), a headless main window (GOkno) and the print-settings object
// (MagDrukUstawieniaGlowne).
//
// Thread safety: the classes are built once and then only read, so the functions may run on any
// thread; each object made is the caller's, used by one thread at a time.
#pragma once

#include <functional>
#include <string>

#include "firma/common/value.h"

namespace fl::host {

// Receives one line per call made on a host object: "GOkno:Aktualizuj()".
using EventSink = std::function<void(std::string)>;

// oApp: an object with the attribute firma_id.
Value MakeApp(int64_t firma_id);

// GOkno for a host without a screen: status() answers `status`; oMenu:Reload() and
// Aktualizuj() do nothing but tell the sink.
Value MakeHeadlessWindow(int64_t status, EventSink sink);

// The seventeen print settings, all nil until assigned.
Value MakePrintSettings();
// Their declared names, in declaration order.
const std::vector<std::string>& PrintSettingNames();

}  // namespace fl::host
