// The status codes' names (see opcua_status.h).
#include "router/opcua/opcua_status.h"

#include <cstdio>

namespace dz::opcua {
namespace {

struct Named {
    uint32_t code;
    const char* name;
};

#define DZ_OPCUA_STATUS_ROW(name, value) {value, #name},
const Named kNames[] = {DZ_OPCUA_STATUS_CODES(DZ_OPCUA_STATUS_ROW)};
#undef DZ_OPCUA_STATUS_ROW

}  // namespace

std::string status_name(uint32_t code)
{
    // The low 16 bits are info bits; the name belongs to the code above them.
    for (const Named& n : kNames)
        if (n.code == (code & 0xffff0000u)) return n.name;
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%08x", is_bad(code) ? "Bad" : (code >> 30) == 1 ? "Uncertain" : "Good",
                  static_cast<unsigned>(code));
    return text;
}

}  // namespace dz::opcua
