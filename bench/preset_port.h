// The in-process device of the call benchmarks: a router class registered
// in the bench process for the router's class identifier, whose one port
// answers every read from preset bytes and accepts every write, logging
// nothing. It is what a port call costs when the device costs nothing, so
// that the object's own share of a call stands out.
#pragma once

#include <windows.h>

#include <cstdint>

#include "DeviceRouter.h"
#include "com/com.h"

namespace dzb {

// Index groups of the symbol service, answered with a fixed handle and a
// fixed information reply (a 32-bit integer variable of 4 bytes).
const unsigned long kGroupSymbolHandle = 0xF003;
const unsigned long kGroupSymbolInfo = 0xF009;

// The most bytes one read can be answered with from the preset run.
const unsigned long kPresetBytes = 8u * 1024u * 1024u;

// The one port of the process; what the object is connected to and what
// the floors call directly.
DevicePort* PresetPort();

// CoRegisterClassObject of the router class on this apartment for the
// holder's life.
class PresetRouterRegistration : public dz::ClassObjectRegistration {
public:
    PresetRouterRegistration();
};

}  // namespace dzb
