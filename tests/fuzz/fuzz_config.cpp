// Fuzzes the soft controller's configuration reader with any text: it
// either refuses the text with a ConfigError that says why (never another
// exception, never a crash), or gives a configuration in which every
// variable lies inside a declared area and the limits hold.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "controller/config.h"

using namespace dz::controller;

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Config config;
    try {
        config = parse_config(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ConfigError& e) {
        Require(e.what() && e.what()[0] != '\0');
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint64_t total = 0;
    for (const Area& a : config.areas) {
        Require(!a.bytes.empty() && a.bytes.size() <= kMaxAreaSize);
        total += a.bytes.size();
    }
    Require(total <= kMaxTotalMemory);
    for (const Variable& v : config.variables) {
        Require(v.type != nullptr && !v.name.empty() && v.name.size() <= kMaxNameLength);
        const Area* area = nullptr;
        for (const Area& a : config.areas) {
            if (a.group == v.group) area = &a;
        }
        Require(area != nullptr);
        Require(uint64_t{v.offset} + v.size <= area->bytes.size());
        Require(v.size > 0 && v.count > 0);
    }
    Require(config.max_handles >= 1 && config.max_handles <= 1000000);
    Require(config.max_connections >= 1 && config.max_connections <= 1024);
    return 0;
}
