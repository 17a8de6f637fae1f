// Requests by address on an OPC UA route (see opcua_port.h): the route's
// address map (router/opcua/address_map.h) lays index groups and offsets
// over the server's nodes. A request that falls exactly on a scalar entry,
// or on whole elements inside an array entry, reads or writes that node's
// Value, an array's elements through an index range, so that a write of
// some elements leaves the others as the server holds them. Anything else
// is off the map and refused before anything is sent.
//
// An entry's type must be its node's own DataType: the first request of an
// entry reads the DataType too (in the same Read call as a read's value,
// before a write), and a node of another DataType fails with the type
// mismatch, nothing written. Values convert as by name (opcua_values.h),
// a string in its entry's field.
#include "router/opcua_port.h"

#include <cstring>

#include "router/map_file.h"
#include "router/opcua_values.h"
#include "common/status.h"

namespace dz::router {

namespace ua = opcua;

HRESULT OpcUaPort::LoadAddressMap(const Endpoint& endpoint, std::unique_ptr<ua::AddressMap>* map)
{
    if (endpoint.addressMap.empty()) return S_OK;
    auto loaded = std::make_unique<ua::AddressMap>();
    RETURN_IF_FAILED(LoadMapFile(endpoint.addressMap, ua::parse_address_map, loaded.get()));
    *map = std::move(loaded);
    return S_OK;
}

HRESULT OpcUaPort::CheckMappedType(size_t index, const ua::DataValue& dataType)
{
    RETURN_IF_FAILED(OpcUaHresult(dataType.status));
    const TypeRow* row = TypeOfDataTypeValue(dataType.value);
    if (!row || static_cast<uint32_t>(row->code) != m_map->nodes[index].type->code) return wire::kHrOpcUaTypeMismatch;
    m_mapChecked[index] = true;
    return S_OK;
}

HRESULT OpcUaPort::ReadMapped(ULONG group, ULONG offset, ULONG length, ULONG* pnRead, BYTE* pData)
{
    ua::MapPlace place;
    if (!m_map->locate(ua::MapAccess::Read, group, offset, length, &place)) return wire::kHrOpcUaNotMapped;
    const ua::MappedNode& entry = m_map->nodes[place.index];
    const TypeRow& row = *TypeOfCode(entry.type->code);

    const bool check = !m_mapChecked[place.index];
    std::vector<ua::ReadValueId> ids;
    if (check) ids.push_back(ua::ReadValueId{entry.node, ua::attribute::DataType});
    ua::ReadValueId value{entry.node};
    if (entry.array) value.index_range = ua::index_range(place.first, place.count);
    ids.push_back(std::move(value));
    std::vector<ua::DataValue> values;
    RETURN_IF_FAILED(CallService([&](ua::Client& c, ua::TimePoint deadline) { return c.read(ids, values, deadline); }));
    if (check) RETURN_IF_FAILED(CheckMappedType(place.index, values[0]));

    const ua::DataValue& v = values.back();
    RETURN_IF_FAILED(OpcUaHresult(v.status));
    if (v.value.type != row.type || v.value.is_array != entry.array) return wire::kHrOpcUaTypeMismatch;
    // Fewer elements than the map gives the node: the node is shorter.
    if (v.value.values.size() != place.count) return wire::kHrOpcUaOutOfRange;
    std::vector<uint8_t> bytes(length, 0);
    for (uint32_t i = 0; i < place.count; ++i)
        ElementBytes(*entry.type, v.value.values[i], bytes.data() + i * entry.element_size, entry.element_size);
    std::memcpy(pData, bytes.data(), length);
    *pnRead = length;
    return S_OK;
}

HRESULT OpcUaPort::WriteMapped(ULONG group, ULONG offset, ULONG length, const BYTE* pData)
{
    ua::MapPlace place;
    if (!m_map->locate(ua::MapAccess::Write, group, offset, length, &place)) return wire::kHrOpcUaNotMapped;
    const ua::MappedNode& entry = m_map->nodes[place.index];
    const TypeRow& row = *TypeOfCode(entry.type->code);

    if (!m_mapChecked[place.index]) {
        std::vector<ua::DataValue> values;
        RETURN_IF_FAILED(CallService([&](ua::Client& c, ua::TimePoint deadline) {
            return c.read({ua::ReadValueId{entry.node, ua::attribute::DataType}}, values, deadline);
        }));
        RETURN_IF_FAILED(CheckMappedType(place.index, values[0]));
    }
    ua::WriteValue w;
    w.node = entry.node;
    if (entry.array) w.index_range = ua::index_range(place.first, place.count);
    w.value.has_value = true;
    w.value.value.type = row.type;
    w.value.value.is_array = entry.array;
    for (uint32_t i = 0; i < place.count; ++i)
        w.value.value.values.push_back(
            ElementOf(*entry.type, pData + i * entry.element_size, entry.array ? entry.element_size : length));
    std::vector<uint32_t> results;
    RETURN_IF_FAILED(CallService([&](ua::Client& c, ua::TimePoint deadline) { return c.write({w}, results, deadline); }));
    return OpcUaHresult(results[0]);
}

}  // namespace dz::router
