// The file of a route's map (a Modbus route's tag map, an OPC UA route's
// address map), read whole and parsed when the port is made. The path is
// the route's, as written; the file is at most 16 MiB, the most the shared
// JSON reader is given. A map that cannot be read or parsed fails Connect
// with the malformed-route HRESULT, before anything is sent.
#pragma once

#include <windows.h>

#include <string>

#include "common/status.h"
#include "json/json_error.h"

namespace dz::router {

inline constexpr unsigned long kMaxMapFileBytes = 16ul * 1024 * 1024;

// The whole file as bytes; false when it cannot be opened or read, or is
// larger than kMaxMapFileBytes.
bool ReadMapFile(const std::wstring& path, std::string* text);

// *map = parse(the file's text); wire::kHrInvalidData when the file cannot
// be read or parse throws json_reader::Error. May throw std::bad_alloc.
template <class Map, class Parse>
HRESULT LoadMapFile(const std::wstring& path, Parse parse, Map* map)
{
    std::string text;
    if (!ReadMapFile(path, &text)) return wire::kHrInvalidData;
    try {
        *map = parse(text);
    } catch (const json_reader::Error&) {
        return wire::kHrInvalidData;
    }
    return S_OK;
}

}  // namespace dz::router
