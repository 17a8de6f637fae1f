// The router's OPC UA port against node-opcua's server (server.js), through
// the real router and a route in the registry: the symbol service answered
// from the server by NodeId text, short name and browse path for each of
// the ten types, the server's refusals as their own HRESULTs, what has no
// OPC UA form refused before anything is sent, a Transfer of 1000 values in
// as few Read calls as the server's limit allows (counted by the server),
// a variable read before in one Read call, a node whose type changes and a
// new session learnt anew, a server that refuses anonymous sessions, one
// that stops answering and one that is killed and started again; and
// requests by address through a route's address map, which the tests write
// to map.json in the shared folder before they connect.
//
// Run by run_with_peer.sh (MaxNodesPerRead and MaxNodesPerWrite 250):
//
//   test_opcua_port.exe NET_ID REFUSING_NET_ID SHARED_FOLDER NS MAP_NET_ID
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "common/little_endian.h"
#include "common/status.h"
#include "common/symbol_protocol.h"

namespace {

using dz::ComPtr;
namespace wire = dz::wire;
namespace symbol = dz::symbol;
using Bytes = std::vector<uint8_t>;

std::wstring g_netId, g_refusingNetId, g_shared, g_mapNetId;
int g_ns = 1;

std::string Hr(HRESULT hr)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
    if (const char* name = wire::hresult_name(hr)) return std::string(name) + " " + b;
    return b;
}

bool ParseNetId(const std::wstring& text, RixNetId* id)
{
    unsigned v[6];
    if (swscanf(text.c_str(), L"%u.%u.%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 255) return false;
        id->b[i] = static_cast<unsigned char>(v[i]);
    }
    return true;
}

// Asks the runner for something (kill, restart, pause, resume) and waits
// for it to be done.
bool AskRunner(const wchar_t* what, const wchar_t* done)
{
    const std::wstring ask = g_shared + L"\\" + what, answer = g_shared + L"\\" + done;
    DeleteFileW(answer.c_str());
    const HANDLE h = CreateFileW(ask.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    for (int i = 0; i < 1200; ++i) {
        if (GetFileAttributesW(answer.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(answer.c_str());
            return true;
        }
        Sleep(50);
    }
    return false;
}

HRESULT ConnectTo(const std::wstring& netId, ComPtr<DevicePort>* port)
{
    RixNetId id{};
    if (!ParseNetId(netId, &id)) return E_INVALIDARG;
    ComPtr<IUnknown> unknown;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DeviceRouterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      unknown.PutVoid()));
    RETURN_IF_FAILED(OleRun(unknown.Get()));
    ComPtr<DeviceRouter> router;
    RETURN_IF_FAILED(unknown.As(&router));
    return router->Connect(&id, 7000, port->Put());
}

struct Info {
    uint32_t size = 0, type = 0, count = 0;
};

class OpcUaPortPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(g_netId.empty()) << "no net address given (run by run_with_peer.sh)";
        ASSERT_EQ(Hr(S_OK), Hr(ConnectTo(g_netId, &m_port)));
    }

    std::string Node(const char* id) const { return "ns=" + std::to_string(g_ns) + ";s=" + id; }

    HRESULT Handle(const std::string& name, uint32_t* handle)
    {
        uint8_t bytes[4] = {};
        ULONG n = 0;
        RETURN_IF_FAILED(m_port->ReadWrite(symbol::kIndexGroupSymbolHandle, 0, 4, &n, bytes,
                                           static_cast<ULONG>(name.size()),
                                           reinterpret_cast<const BYTE*>(name.data())));
        *handle = dz::get_u32(bytes);
        return n == 4 ? S_OK : E_UNEXPECTED;
    }
    HRESULT Information(const std::string& name, Info* info)
    {
        uint8_t record[300] = {};
        ULONG n = 0;
        RETURN_IF_FAILED(m_port->ReadWrite(symbol::kIndexGroupSymbolInfo, 0, sizeof record, &n, record,
                                           static_cast<ULONG>(name.size()),
                                           reinterpret_cast<const BYTE*>(name.data())));
        info->size = dz::get_u32(record + symbol::kInfoSizeAt);
        info->type = dz::get_u32(record + symbol::kInfoDataTypeAt);
        info->count = dz::get_u32(record + symbol::kInfoCountAt);
        return S_OK;
    }
    HRESULT ReadValue(uint32_t handle, uint32_t size, Bytes* out)
    {
        out->assign(size, 0xCC);
        ULONG n = 0;
        RETURN_IF_FAILED(m_port->Read(symbol::kIndexGroupSymbolValue, handle, size, &n, out->data()));
        return n == size ? S_OK : E_UNEXPECTED;
    }
    HRESULT WriteValue(uint32_t handle, const Bytes& value)
    {
        return m_port->Write(symbol::kIndexGroupSymbolValue, handle, static_cast<ULONG>(value.size()), value.data());
    }
    HRESULT Release(uint32_t handle)
    {
        uint8_t bytes[4];
        dz::put_u32(bytes, handle);
        return m_port->Write(symbol::kIndexGroupFreeHandle, 0, 4, bytes);
    }
    // Read by name, as ReadVar does: handle, information, value, release.
    HRESULT ReadByName(const std::string& name, Info* info, Bytes* value)
    {
        uint32_t h = 0;
        RETURN_IF_FAILED(Handle(name, &h));
        HRESULT hr = Information(name, info);
        if (SUCCEEDED(hr)) hr = ReadValue(h, info->size, value);
        const HRESULT released = Release(h);
        return FAILED(hr) ? hr : released;
    }
    HRESULT WriteByName(const std::string& name, const Bytes& value)
    {
        uint32_t h = 0;
        RETURN_IF_FAILED(Handle(name, &h));
        const HRESULT hr = WriteValue(h, value);
        const HRESULT released = Release(h);
        return FAILED(hr) ? hr : released;
    }
    // The server's count of Read calls (those that read only it not counted).
    uint32_t ReadCalls()
    {
        Info info;
        Bytes v;
        EXPECT_EQ(Hr(S_OK), Hr(ReadByName(Node("Test.readCalls"), &info, &v)));
        return v.size() == 4 ? dz::get_u32(v.data()) : 0;
    }

    ComPtr<DevicePort> m_port;
};

template <class T>
Bytes Le(T v)
{
    Bytes b(sizeof(T));
    dz::store_le(&v, b.data());
    return b;
}

Bytes Text(const char* s, size_t size)
{
    Bytes b(size, 0);
    std::memcpy(b.data(), s, std::strlen(s));
    return b;
}

struct TypeCase {
    const char* name;
    symbol::DataTypeCode code;
    uint32_t size;
    Bytes initial;  // as server.js sets it
    Bytes written;
};

std::vector<TypeCase> Types()
{
    return {
        {"Boolean", symbol::DataTypeCode::Bool, 1, {1}, {0}},
        {"SByte", symbol::DataTypeCode::Int8, 1, Le<int8_t>(-12), Le<int8_t>(-128)},
        {"Byte", symbol::DataTypeCode::UInt8, 1, Le<uint8_t>(200), Le<uint8_t>(255)},
        {"Int16", symbol::DataTypeCode::Int16, 2, Le<int16_t>(-1234), Le<int16_t>(-32768)},
        {"UInt16", symbol::DataTypeCode::UInt16, 2, Le<uint16_t>(54321), Le<uint16_t>(65535)},
        {"Int32", symbol::DataTypeCode::Int32, 4, Le<int32_t>(-123456), Le<int32_t>(2147483647)},
        {"UInt32", symbol::DataTypeCode::UInt32, 4, Le<uint32_t>(4000000000u), Le<uint32_t>(1)},
        {"Float", symbol::DataTypeCode::Real32, 4, Le<float>(1.5f), Le<float>(-0.15625f)},
        {"Double", symbol::DataTypeCode::Real64, 8, Le<double>(3.141592653589793), Le<double>(-1e-300)},
        {"String", symbol::DataTypeCode::String, 256, Text("hello", 256), Text("Gr\xfc\xdf" "e", 256)},
    };
}

}  // namespace

TEST_F(OpcUaPortPeer, EachTypeByNodeIdShortNameAndBrowsePath)
{
    for (const TypeCase& t : Types()) {
        const std::string scalar = std::string("Scalar.") + t.name;
        const std::string names[] = {Node(scalar.c_str()), scalar, std::string("Scalars/") + t.name};
        for (const std::string& name : names) {
            Info info;
            Bytes value;
            ASSERT_EQ(Hr(S_OK), Hr(ReadByName(name, &info, &value))) << name;
            EXPECT_EQ(static_cast<uint32_t>(t.code), info.type) << name;
            EXPECT_EQ(t.size, info.size) << name;
            EXPECT_EQ(1u, info.count) << name;
            EXPECT_EQ(t.initial, value) << name;
        }
        // Written by one name, read back by another, and put back.
        Bytes write = t.written;
        if (t.code == symbol::DataTypeCode::String) write.resize(std::strlen(reinterpret_cast<char*>(write.data())) + 1);
        ASSERT_EQ(Hr(S_OK), Hr(WriteByName(names[2], write))) << t.name;
        Info info;
        Bytes value;
        ASSERT_EQ(Hr(S_OK), Hr(ReadByName(names[0], &info, &value))) << t.name;
        EXPECT_EQ(t.written, value) << t.name;
        Bytes back = t.initial;
        if (t.code == symbol::DataTypeCode::String) back.resize(6);
        ASSERT_EQ(Hr(S_OK), Hr(WriteByName(names[1], back))) << t.name;
    }
}

TEST_F(OpcUaPortPeer, AnArrayNodeIsReadAndWrittenWhole)
{
    Info info;
    Bytes value;
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(Node("Array.Int16"), &info, &value)));
    EXPECT_EQ(static_cast<uint32_t>(symbol::DataTypeCode::Int16), info.type);
    EXPECT_EQ(5u, info.count);
    EXPECT_EQ(10u, info.size);
    Bytes expected;
    for (int16_t v : {-32768, -1, 0, 1, 32767}) {
        const Bytes b = Le(v);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(expected, value);
    Bytes doubled;
    for (int16_t v : {2, 4, 6, 8, 10}) {
        const Bytes b = Le(v);
        doubled.insert(doubled.end(), b.begin(), b.end());
    }
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName("Arrays/Int16", doubled)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName("Array.Int16", &info, &value)));
    EXPECT_EQ(doubled, value);
    // Part of an array is no write of it.
    EXPECT_EQ(Hr(wire::kHrOutOfRange), Hr(WriteByName("Array.Int16", Bytes(4, 0))));
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName("Array.Int16", expected)));
}

TEST_F(OpcUaPortPeer, TheServersRefusalsAreTheirOwnHresults)
{
    Info info;
    Bytes value;
    uint32_t h = 0;
    EXPECT_EQ(Hr(wire::kHrOpcUaNodeUnknown), Hr(Handle("No.such.node", &h)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNodeUnknown), Hr(Handle(Node("No.such.node"), &h)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNodeUnknown), Hr(Handle("Line1/nothing", &h)));
    EXPECT_EQ(Hr(wire::kHrOpcUaAccessDenied), Hr(ReadByName("Line1.secret", &info, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNotWritable), Hr(WriteByName("Line1.limit", Le<double>(1.0))));
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName("Line1.limit", &info, &value)));
    EXPECT_EQ(Le<double>(100), value);
    // An object has no value, nor a data type.
    EXPECT_EQ(Hr(wire::kHrOpcUaAttributeInvalid), Hr(Handle("Line1", &h)));
    // A number written whole or not at all.
    EXPECT_EQ(Hr(wire::kHrOutOfRange), Hr(WriteByName("Line1.speed", Bytes(4, 0))));
}

TEST_F(OpcUaPortPeer, WhatHasNoOpcUaFormIsRefusedBeforeAnythingIsSent)
{
    const uint32_t before = ReadCalls();
    uint8_t buffer[8] = {};
    ULONG n = 0, run = 0, device = 0;
    EXPECT_EQ(Hr(wire::kHrOpcUaNoAddressMap), Hr(m_port->Read(0x2000, 0, 8, &n, buffer)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNoAddressMap), Hr(m_port->Write(0x2000, 0, 8, buffer)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNoAddressMap), Hr(m_port->ReadWrite(0x2000, 0, 8, &n, buffer, 8, buffer)));
    EXPECT_EQ(Hr(wire::kHrNoOpcUaForm), Hr(m_port->Write(0x2000, 0, 0, buffer)));  // a bare command
    EXPECT_EQ(Hr(wire::kHrNoOpcUaForm), Hr(m_port->ReadState(&run, &device)));
    EXPECT_EQ(Hr(wire::kHrNoOpcUaForm), Hr(m_port->WriteControl(5, 0, 0, nullptr)));
    EXPECT_EQ(before, ReadCalls());
}

TEST_F(OpcUaPortPeer, AThousandValuesInAsFewReadCallsAsTheLimitAllows)
{
    ComPtr<DevicePortBatch> batch;
    ASSERT_EQ(Hr(S_OK), Hr(m_port->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(batch.Put()))));
    std::vector<uint32_t> handles;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "List.v%04d", i);
        uint32_t h = 0;
        ASSERT_EQ(Hr(S_OK), Hr(Handle(name, &h))) << name;
        handles.push_back(h);
    }
    std::vector<DeviceRequest> requests(1001);
    std::vector<Bytes> reads(1001, Bytes(4, 0xCC));
    for (size_t i = 0; i < requests.size(); ++i) {
        DeviceRequest& r = requests[i];
        r.nKind = DeviceRequestRead;
        r.nIndexGroup = symbol::kIndexGroupSymbolValue;
        // The 501st is a handle the port never handed out.
        r.nIndexOffset = i == 500 ? 0xFFFF0000u : handles[i < 500 ? i : i - 1];
        r.nReadLength = 4;
        r.pReadData = reads[i].data();
        r.hr = E_UNEXPECTED;
    }
    const uint32_t before = ReadCalls();
    ASSERT_EQ(Hr(S_OK), Hr(batch->Transfer(static_cast<ULONG>(requests.size()), requests.data())));
    const uint32_t calls = ReadCalls() - before;
    bool all = true;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (i == 500) continue;
        const int expected = static_cast<int>(i < 500 ? i : i - 1);
        all &= requests[i].hr == S_OK && requests[i].nRead == 4 &&
               static_cast<int>(dz::get_u32(reads[i].data())) == expected;
    }
    EXPECT_TRUE(all) << "each value read";
    EXPECT_EQ(Hr(wire::kHrInvalidHandle), Hr(requests[500].hr));
    EXPECT_EQ(0u, requests[500].nRead);
    // 1000 nodes at 250 a call; the bad handle goes alone and reads nothing.
    EXPECT_EQ(4u, calls);

    // A run of writes is one Write call per 250, each with its own result.
    std::vector<DeviceRequest> writes(3);
    const Bytes values[] = {Le<int32_t>(-1), Le<int32_t>(-2), Le<int32_t>(-3)};
    for (size_t i = 0; i < 3; ++i) {
        writes[i] = DeviceRequest{};
        writes[i].nKind = DeviceRequestWrite;
        writes[i].nIndexGroup = symbol::kIndexGroupSymbolValue;
        writes[i].nIndexOffset = handles[i];
        writes[i].nWriteLength = 4;
        writes[i].pWriteData = const_cast<BYTE*>(values[i].data());
    }
    ASSERT_EQ(Hr(S_OK), Hr(batch->Transfer(3, writes.data())));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Hr(S_OK), Hr(writes[i].hr)) << i;
        Bytes v;
        ASSERT_EQ(Hr(S_OK), Hr(ReadValue(handles[i], 4, &v)));
        EXPECT_EQ(values[i], v) << i;
        const Bytes back = Le<int32_t>(static_cast<int32_t>(i));
        ASSERT_EQ(Hr(S_OK), Hr(WriteValue(handles[i], back)));
    }
    for (uint32_t h : handles) EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
}

TEST_F(OpcUaPortPeer, AVariableReadBeforeIsOneReadCallByName)
{
    // What the port learnt of a name holds in its session: the handle, the
    // information and the release are answered without the server.
    for (const std::string& name : {Node("Line1.speed"), std::string("Line1.speed"), std::string("Line1/speed")}) {
        Info info;
        Bytes v;
        ASSERT_EQ(Hr(S_OK), Hr(ReadByName(name, &info, &v))) << name;
        const uint32_t before = ReadCalls();
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(Hr(S_OK), Hr(ReadByName(name, &info, &v))) << name;
            EXPECT_EQ(Le<double>(12.5), v) << name;
        }
        EXPECT_EQ(10u, ReadCalls() - before) << name;
    }
}

TEST_F(OpcUaPortPeer, ANodeWhoseTypeChangedIsLearntAnewAfterTheReadThatMeetsTheChange)
{
    const std::string changing = Node("Test.changing"), retype = Node("Test.retype");
    Info info;
    Bytes v;
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(static_cast<uint32_t>(symbol::DataTypeCode::Int32), info.type);
    EXPECT_EQ(Le<int32_t>(7), v);
    uint32_t held = 0;  // taken while the node is an Int32
    ASSERT_EQ(Hr(S_OK), Hr(Handle(changing, &held)));

    ASSERT_EQ(Hr(S_OK), Hr(WriteByName(retype, {1})));
    // The read that meets the Double fails; the next lookup learns it.
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadByName(changing, &info, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(static_cast<uint32_t>(symbol::DataTypeCode::Real64), info.type);
    EXPECT_EQ(8u, info.size);
    EXPECT_EQ(Le<double>(2.5), v);
    // A handle taken before reads what it was described as, or nothing.
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadValue(held, 4, &v)));
    const uint32_t before = ReadCalls();
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(1u, ReadCalls() - before) << "learnt once";

    ASSERT_EQ(Hr(S_OK), Hr(WriteByName(retype, {0})));
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadByName(changing, &info, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(static_cast<uint32_t>(symbol::DataTypeCode::Int32), info.type);
    EXPECT_EQ(Le<int32_t>(7), v);
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(held, 4, &v)));
    EXPECT_EQ(Le<int32_t>(7), v);
    EXPECT_EQ(Hr(S_OK), Hr(Release(held)));
}

TEST_F(OpcUaPortPeer, ANodeThatKeepsChangingTakesNoMoreEntriesThanHandlesHold)
{
    // Each change met by the read of a handle, the handle released and the
    // name learnt anew: more changes than the port holds names, and the
    // name still resolves.
    const std::string changing = Node("Test.changing");
    uint32_t retype = 0, h = 0;
    ASSERT_EQ(Hr(S_OK), Hr(Handle(Node("Test.retype"), &retype)));
    ASSERT_EQ(Hr(S_OK), Hr(Handle(changing, &h)));
    Bytes v;
    for (uint32_t i = 1; i <= symbol::kDefaultMaxHandles + 4; ++i) {
        const bool toDouble = (i & 1) != 0;
        ASSERT_EQ(Hr(S_OK), Hr(WriteValue(retype, {static_cast<uint8_t>(toDouble ? 1 : 0)}))) << i;
        ASSERT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadValue(h, toDouble ? 4 : 8, &v))) << i;
        ASSERT_EQ(Hr(S_OK), Hr(Release(h))) << i;
        ASSERT_EQ(Hr(S_OK), Hr(Handle(changing, &h))) << i;
    }
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(h, 4, &v)));  // an Int32 again
    EXPECT_EQ(Le<int32_t>(7), v);
    // The same with the handle held while the name is learnt anew, as a
    // list does that takes the variable anew before it lets the old go.
    for (uint32_t i = 1; i <= symbol::kDefaultMaxHandles + 4; ++i) {
        const bool toDouble = (i & 1) != 0;
        ASSERT_EQ(Hr(S_OK), Hr(WriteValue(retype, {static_cast<uint8_t>(toDouble ? 1 : 0)}))) << i;
        ASSERT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadValue(h, toDouble ? 4 : 8, &v))) << i;
        uint32_t next = 0;
        ASSERT_EQ(Hr(S_OK), Hr(Handle(changing, &next))) << i;
        ASSERT_EQ(Hr(S_OK), Hr(Release(h))) << i;
        h = next;
    }
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(h, 4, &v)));
    EXPECT_EQ(Le<int32_t>(7), v);
    EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
    EXPECT_EQ(Hr(S_OK), Hr(Release(retype)));
}

TEST_F(OpcUaPortPeer, ANewSessionLearnsEachNameAnew)
{
    const std::string changing = Node("Test.changing"), retype = Node("Test.retype");
    Info info;
    Bytes v;
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(Le<int32_t>(7), v);
    uint32_t held = 0;  // registered in the first session
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Line1.speed", &held)));
    // Changed while the server closes every session: the next session
    // learns the name anew, and its first read is of the new type.
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName(retype, {1})));
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName(Node("Test.closeSessions"), {1})));
    Sleep(500);
    const HRESULT met = ReadValue(held, 8, &v);  // meets the closed session
    EXPECT_TRUE(met == S_OK || met == wire::kHrOpcUaSessionInvalid) << Hr(met);
    // The handle reads in the new session, not by its registration in the old.
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(held, 8, &v)));
    EXPECT_EQ(Le<double>(12.5), v);
    EXPECT_EQ(Hr(S_OK), Hr(Release(held)));
    EXPECT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(static_cast<uint32_t>(symbol::DataTypeCode::Real64), info.type);
    EXPECT_EQ(Le<double>(2.5), v);
    const uint32_t before = ReadCalls();
    EXPECT_EQ(Hr(S_OK), Hr(ReadByName(changing, &info, &v)));
    EXPECT_EQ(1u, ReadCalls() - before);
    EXPECT_EQ(Hr(S_OK), Hr(WriteByName(retype, {0})));
}

// ---- by address, through the route's address map -------------------------------

class OpcUaMapPeer : public OpcUaPortPeer {
protected:
    // map.json in the shared folder, each "ns=NS" the server's namespace.
    static bool WriteMap(std::string text)
    {
        for (size_t at = text.find("ns=NS"); at != std::string::npos; at = text.find("ns=NS", at))
            text.replace(at, 5, "ns=" + std::to_string(g_ns));
        const std::wstring path = g_shared + L"\\map.json";
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(h);
        return ok && written == text.size();
    }
    HRESULT ConnectMapped(const std::string& map)
    {
        if (g_mapNetId.empty()) return E_INVALIDARG;
        if (!WriteMap(map)) return E_FAIL;
        return ConnectTo(g_mapNetId, &m_mapped);
    }
    HRESULT ReadAt(ULONG group, ULONG offset, ULONG length, Bytes* out)
    {
        out->assign(length, 0xCC);
        ULONG n = 0;
        RETURN_IF_FAILED(m_mapped->Read(group, offset, length, &n, out->data()));
        return n == length ? S_OK : E_UNEXPECTED;
    }
    HRESULT WriteAt(ULONG group, ULONG offset, const Bytes& value)
    {
        return m_mapped->Write(group, offset, static_cast<ULONG>(value.size()), value.data());
    }

    ComPtr<DevicePort> m_mapped;
};

// Each of the ten scalars at 0x2000, 16 bytes apart, and the String with a
// field of 32 bytes.
std::string ScalarMap()
{
    std::string map = "{ \"nodes\": [";
    const char* types[] = {"BOOL", "INT8", "UINT8", "INT16", "UINT16", "INT32", "UINT32", "REAL32", "REAL64", "STRING"};
    const std::vector<TypeCase> cases = Types();
    for (size_t i = 0; i < cases.size(); ++i) {
        map += std::string(i ? "," : "") + " { \"index_group\": \"0x2000\", \"offset\": " + std::to_string(16 * i) +
               ", \"node\": \"ns=NS;s=Scalar." + cases[i].name + "\", \"type\": \"" + types[i] + "\"" +
               (cases[i].code == symbol::DataTypeCode::String ? ", \"length\": 32" : "") + " }";
    }
    return map + " ] }";
}

TEST_F(OpcUaMapPeer, EachTypeReadAndWrittenByAddress)
{
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped(ScalarMap())));
    const std::vector<TypeCase> cases = Types();
    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase& t = cases[i];
        const bool text = t.code == symbol::DataTypeCode::String;
        const ULONG offset = static_cast<ULONG>(16 * i);
        const uint32_t size = text ? 32 : t.size;
        Bytes initial = t.initial, written = t.written;
        initial.resize(size);
        written.resize(size);
        Bytes value;
        ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, offset, size, &value))) << t.name;
        EXPECT_EQ(initial, value) << t.name;
        // A string is written with its text and zero byte only.
        Bytes write = written;
        if (text) write.resize(std::strlen(reinterpret_cast<const char*>(write.data())) + 1);
        ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, offset, write))) << t.name;
        // What the server holds now, read by name.
        Info info;
        Bytes held;
        ASSERT_EQ(Hr(S_OK), Hr(ReadByName(Node((std::string("Scalar.") + t.name).c_str()), &info, &held))) << t.name;
        EXPECT_EQ(t.written, held) << t.name;
        ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, offset, size, &value))) << t.name;
        EXPECT_EQ(written, value) << t.name;
        Bytes back = initial;
        if (text) back.resize(6);
        ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, offset, back))) << t.name;
    }
}

TEST_F(OpcUaMapPeer, ElementsInsideAnArrayNode)
{
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped(R"({ "nodes": [
        { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Array.Int16", "type": "INT16", "count": 5 },
        { "index_group": "0x2000", "offset": 16, "node": "ns=NS;s=Array.Double", "type": "REAL64", "count": 5 },
        { "index_group": "0x2000", "offset": 64, "node": "ns=NS;s=Array.String", "type": "STRING", "count": 5,
          "length": 16 },
        { "index_group": "0x2000", "offset": 160, "node": "ns=NS;s=Array.Int32", "type": "INT32", "count": 7 } ] })")));
    Bytes whole, part;
    for (int16_t v : {-32768, -1, 0, 1, 32767}) {
        const Bytes b = Le(v);
        whole.insert(whole.end(), b.begin(), b.end());
    }
    Bytes value;
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 0, 10, &value)));
    EXPECT_EQ(whole, value);
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 2, 4, &value)));
    EXPECT_EQ(Bytes(whole.begin() + 2, whole.begin() + 6), value);
    // One element written: the others as the server holds them.
    ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, 6, Le<int16_t>(1234))));
    Info info;
    Bytes held;
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName("Array.Int16", &info, &held)));
    Bytes expected = whole;
    expected[6] = 0xD2;
    expected[7] = 0x04;
    EXPECT_EQ(expected, held);
    ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, 0, whole)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 0, 10, &value)));
    EXPECT_EQ(whole, value);

    // Reals exactly, as their bits.
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 16 + 8 * 2, 16, &value)));
    Bytes reals = Le<double>(1e-300);
    const Bytes avogadro = Le<double>(6.02214076e23);
    reals.insert(reals.end(), avogadro.begin(), avogadro.end());
    EXPECT_EQ(reals, value);
    // Strings in the ANSI code page, each element in its field.
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 64 + 16 * 3, 16, &value)));
    EXPECT_EQ(Text("Gr\xfc\xdf" "e", 16), value);
    Bytes two = Text("x", 16);
    const Bytes y = Text("\xe9t\xe9", 16);
    two.insert(two.end(), y.begin(), y.end());
    ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, 64 + 16, two)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 64, 80, &value)));
    EXPECT_EQ(Text("a", 16), Bytes(value.begin(), value.begin() + 16));
    EXPECT_EQ(two, Bytes(value.begin() + 16, value.begin() + 48));
    Bytes back = Text("", 16);
    const Bytes bc = Text("bc", 16);
    back.insert(back.end(), bc.begin(), bc.end());
    ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, 64 + 16, back)));

    // The map gives Array.Int32 seven elements; the node has five.
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 160, 20, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaOutOfRange), Hr(ReadAt(0x2000, 160 + 20, 8, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaOutOfRange), Hr(ReadAt(0x2000, 160 + 12, 12, &value)));
}

TEST_F(OpcUaMapPeer, OffTheMapIsRefusedBeforeAnythingIsSent)
{
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped(R"({ "nodes": [
        { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Scalar.Int32", "type": "INT32" },
        { "index_group": "0x2000", "offset": 8, "node": "ns=NS;s=Array.Int16", "type": "INT16", "count": 5 } ] })")));
    struct Off {
        ULONG group, offset, length;
    };
    const Off kOff[] = {
        {0x2000, 0, 2},   // part of a scalar
        {0x2000, 2, 4},   // across its end
        {0x2000, 4, 4},   // the gap
        {0x2000, 9, 2},   // off an element's boundary
        {0x2000, 14, 6},  // past the array's end
        {0x2000, 18, 2},  // after the last entry
        {0x2001, 0, 4},   // another index group
        {0x3000, 0, 4},
    };
    const uint32_t before = ReadCalls();
    Bytes value;
    for (const Off& o : kOff) {
        EXPECT_EQ(Hr(wire::kHrOpcUaNotMapped), Hr(ReadAt(o.group, o.offset, o.length, &value)))
            << o.group << ":" << o.offset << " " << o.length;
        EXPECT_EQ(Hr(wire::kHrOpcUaNotMapped), Hr(WriteAt(o.group, o.offset, Bytes(o.length, 0))))
            << o.group << ":" << o.offset << " " << o.length;
    }
    // A bare command and ReadWrite have no OPC UA form, map or not.
    uint8_t buffer[4] = {};
    ULONG n = 0;
    EXPECT_EQ(Hr(wire::kHrNoOpcUaForm), Hr(m_mapped->Write(0x2000, 0, 0, buffer)));
    EXPECT_EQ(Hr(wire::kHrNoOpcUaForm), Hr(m_mapped->ReadWrite(0x2000, 0, 4, &n, buffer, 4, buffer)));
    EXPECT_EQ(before, ReadCalls());
    // The same port reads what is on the map.
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 0, 4, &value)));
    EXPECT_EQ(Le<int32_t>(-123456), value);
}

TEST_F(OpcUaMapPeer, ATransferCarriesRequestsByAddressEachWithItsOwnResult)
{
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped(R"({ "nodes": [
        { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Scalar.Int32", "type": "INT32" },
        { "index_group": "0x2000", "offset": 4, "node": "ns=NS;s=Scalar.UInt16", "type": "UINT16" } ] })")));
    ComPtr<DevicePortBatch> batch;
    ASSERT_EQ(Hr(S_OK), Hr(m_mapped->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(batch.Put()))));
    Bytes first(4, 0xCC), off(4, 0xCC), second(2, 0xCC);
    const Bytes written = Le<uint16_t>(40000);
    DeviceRequest r[4] = {};
    r[0].nKind = DeviceRequestRead;
    r[0].nIndexGroup = 0x2000;
    r[0].nReadLength = 4;
    r[0].pReadData = first.data();
    r[1] = r[0];
    r[1].nIndexOffset = 8;  // off the map
    r[1].pReadData = off.data();
    r[2].nKind = DeviceRequestWrite;
    r[2].nIndexGroup = 0x2000;
    r[2].nIndexOffset = 4;
    r[2].nWriteLength = 2;
    r[2].pWriteData = const_cast<BYTE*>(written.data());
    r[3] = r[0];
    r[3].nIndexOffset = 4;
    r[3].nReadLength = 2;
    r[3].pReadData = second.data();
    for (DeviceRequest& q : r) q.hr = E_UNEXPECTED;
    ASSERT_EQ(Hr(S_OK), Hr(batch->Transfer(4, r)));
    EXPECT_EQ(Hr(S_OK), Hr(r[0].hr));
    EXPECT_EQ(Le<int32_t>(-123456), first);
    EXPECT_EQ(Hr(wire::kHrOpcUaNotMapped), Hr(r[1].hr));
    EXPECT_EQ(0u, r[1].nRead);
    EXPECT_EQ(Hr(S_OK), Hr(r[2].hr));
    EXPECT_EQ(Hr(S_OK), Hr(r[3].hr));
    EXPECT_EQ(written, second);
    ASSERT_EQ(Hr(S_OK), Hr(WriteAt(0x2000, 4, Le<uint16_t>(54321))));
}

TEST_F(OpcUaMapPeer, TheServersRefusalsAndANodeOfAnotherType)
{
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped(R"({ "nodes": [
        { "index_group": "0x2000", "offset": 0, "node": "ns=NS;s=Line1.limit", "type": "REAL64" },
        { "index_group": "0x2000", "offset": 8, "node": "ns=NS;s=Line1.secret", "type": "INT32" },
        { "index_group": "0x2000", "offset": 12, "node": "ns=NS;s=No.such.node", "type": "INT32" },
        { "index_group": "0x2000", "offset": 16, "node": "ns=NS;s=Scalar.Int16", "type": "INT32" },
        { "index_group": "0x2000", "offset": 20, "node": "ns=NS;s=Array.Int16", "type": "INT16" } ] })")));
    Bytes value;
    EXPECT_EQ(Hr(wire::kHrOpcUaNotWritable), Hr(WriteAt(0x2000, 0, Le<double>(1.0))));
    ASSERT_EQ(Hr(S_OK), Hr(ReadAt(0x2000, 0, 8, &value)));
    EXPECT_EQ(Le<double>(100), value);
    EXPECT_EQ(Hr(wire::kHrOpcUaAccessDenied), Hr(ReadAt(0x2000, 8, 4, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNodeUnknown), Hr(ReadAt(0x2000, 12, 4, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaNodeUnknown), Hr(WriteAt(0x2000, 12, Le<int32_t>(1))));
    // An Int16 node mapped as INT32: neither read nor written, so it holds its value.
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadAt(0x2000, 16, 4, &value)));
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(WriteAt(0x2000, 16, Le<int32_t>(7))));
    Info info;
    Bytes held;
    ASSERT_EQ(Hr(S_OK), Hr(ReadByName("Scalar.Int16", &info, &held)));
    EXPECT_EQ(Le<int16_t>(-1234), held);
    // An array node mapped as a scalar.
    EXPECT_EQ(Hr(wire::kHrOpcUaTypeMismatch), Hr(ReadAt(0x2000, 20, 2, &value)));
}

TEST_F(OpcUaMapPeer, AMapThatCannotBeReadFailsConnect)
{
    const char* kBad[] = {
        "{ \"nodes\": [ ",
        "{ \"nodes\": [ { \"index_group\": 1, \"offset\": 0, \"node\": \"Scalar.Int32\", \"type\": \"INT32\" } ] }",
        "{ \"nodes\": [ { \"index_group\": 1, \"offset\": 0, \"node\": \"ns=NS;s=Scalar.Int32\", \"type\": \"INT64\" } ] }",
        "{ \"nodes\": [ { \"index_group\": 1, \"offset\": 0, \"node\": \"ns=NS;s=Scalar.Int32\", \"type\": \"INT32\" },"
        "               { \"index_group\": 1, \"offset\": 2, \"node\": \"ns=NS;s=Scalar.Int16\", \"type\": \"INT16\" } ] }",
    };
    for (const char* text : kBad) {
        EXPECT_EQ(Hr(wire::kHrInvalidData), Hr(ConnectMapped(text))) << text;
        EXPECT_EQ(nullptr, m_mapped.Get()) << text;
    }
    ASSERT_TRUE(DeleteFileW((g_shared + L"\\map.json").c_str()));
    ComPtr<DevicePort> port;
    EXPECT_EQ(Hr(wire::kHrInvalidData), Hr(ConnectTo(g_mapNetId, &port)));
    EXPECT_EQ(nullptr, port.Get());
    // A map with no entries is a map: every address is off it.
    ASSERT_EQ(Hr(S_OK), Hr(ConnectMapped("{ \"nodes\": [] }")));
    Bytes value;
    EXPECT_EQ(Hr(wire::kHrOpcUaNotMapped), Hr(ReadAt(0x2000, 0, 4, &value)));
}

TEST_F(OpcUaPortPeer, AServerThatRefusesAnonymousSessionsFailsConnect)
{
    ComPtr<DevicePort> port;
    EXPECT_EQ(Hr(wire::kHrOpcUaAnonymousRefused), Hr(ConnectTo(g_refusingNetId, &port)));
    EXPECT_EQ(nullptr, port.Get());
}

TEST_F(OpcUaPortPeer, AServerThatStopsAnsweringTimesOutAndTheNextRequestRecovers)
{
    uint32_t h = 0;
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Line1.speed", &h)));
    Bytes v;
    ASSERT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(m_port->SetTimeout(1000)));
    ASSERT_TRUE(AskRunner(L"pause", L"paused"));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Hr(wire::kHrTimeout), Hr(ReadValue(h, 8, &v)));
    EXPECT_LT(GetTickCount64() - start, 3000u);
    ASSERT_TRUE(AskRunner(L"resume", L"resumed"));
    // A new connection and session; the handle is the port's and holds.
    ASSERT_EQ(Hr(S_OK), Hr(m_port->SetTimeout(5000)));
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    EXPECT_EQ(Le<double>(12.5), v);
    EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
}

TEST_F(OpcUaPortPeer, AServerKilledFailsTheRequestAndOneStartedAgainServesTheNext)
{
    uint32_t h = 0;
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Scalar.Int32", &h)));
    ASSERT_EQ(Hr(S_OK), Hr(WriteValue(h, Le<int32_t>(7))));
    ASSERT_TRUE(AskRunner(L"kill", L"killed"));
    const HRESULT lost = WriteValue(h, Le<int32_t>(8));
    EXPECT_TRUE(lost == wire::kHrConnectionLost || lost == wire::kHrUnreachable) << Hr(lost);
    EXPECT_EQ(Hr(wire::kHrUnreachable), Hr(WriteValue(h, Le<int32_t>(9))));
    ASSERT_TRUE(AskRunner(L"restart", L"restarted"));
    // The server started again holds its own initial value: nothing of the
    // failed writes reached it.
    Bytes v;
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(h, 4, &v)));
    EXPECT_EQ(Le<int32_t>(-123456), v);
    EXPECT_EQ(Hr(S_OK), Hr(WriteValue(h, Le<int32_t>(10))));
    EXPECT_EQ(Hr(S_OK), Hr(ReadValue(h, 4, &v)));
    EXPECT_EQ(Le<int32_t>(10), v);
    EXPECT_EQ(Hr(S_OK), Hr(WriteValue(h, Le<int32_t>(-123456))));
    EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
}

namespace {

// The router's TraceFile, set under HKCU for a scope.
class TraceFileSetting {
public:
    explicit TraceFileSetting(const std::wstring& path) : m_path(path)
    {
        DeleteFileW(path.c_str());
        m_set = RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\DaZozozo\\Router", L"TraceFile", REG_SZ, path.c_str(),
                                static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~TraceFileSetting()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\DaZozozo\\Router", L"TraceFile");
    }
    bool IsSet() const { return m_set; }

    // The lines of one net address written so far, each without its "\r\n".
    std::vector<std::string> Lines(const std::wstring& netId) const
    {
        const std::string net = " net=" + std::string(netId.begin(), netId.end()) + " ";
        std::vector<std::string> lines;
        FILE* f = _wfopen(m_path.c_str(), L"rb");
        if (!f) return lines;
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            if (text.compare(at + 24, net.size(), net) == 0) lines.push_back(text.substr(at, end - at));
        return lines;
    }

private:
    std::wstring m_path;
    bool m_set = false;
};

// What a line says of the service calls: from its first " ua=" on, the
// request handles as "#" (they count on through the run); "" for none.
std::string Calls(const std::string& line)
{
    const size_t at = line.find(" ua=");
    if (at == std::string::npos) return "";
    return std::regex_replace(line.substr(at + 1), std::regex(" req=[0-9]+"), " req=#");
}

// The request handle of a line's first call, 0 for none.
unsigned long FirstRequestHandle(const std::string& line)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex(" ua=\\S+ req=([0-9]+)")) ? std::stoul(m[1]) : 0;
}

}  // namespace

// With the request trace on, each line of an OPC UA route ends with the
// service calls its request became, by node: a registered node by its own
// id, a Transfer's lines each with its node of the one Read call, a session
// the server closed made anew on the request after the one that met it.
TEST_F(OpcUaPortPeer, TheTraceShowsEachRequestsServiceCallsByNode)
{
    TraceFileSetting trace(g_shared + L"\\trace.log");
    ASSERT_TRUE(trace.IsSet());
    ComPtr<DevicePort> port;
    ASSERT_EQ(Hr(S_OK), Hr(ConnectTo(g_netId, &port)));
    m_port = port;
    const std::string ns = std::to_string(g_ns);
    const std::string speed = Node("Line1.speed"), cell = Node("Plant.Hall.Cell.temperature");

    uint32_t h = 0, t = 0;
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Line1.speed", &h)));
    Info info;
    ASSERT_EQ(Hr(S_OK), Hr(Information("Line1.speed", &info)));
    Bytes v;
    ASSERT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Plant/Hall/Cell/temperature", &t)));
    ASSERT_EQ(Hr(wire::kHrOpcUaNotWritable), Hr(WriteByName("Line1.limit", Le<double>(1.0))));

    ComPtr<DevicePortBatch> batch;
    ASSERT_EQ(Hr(S_OK), Hr(m_port->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(batch.Put()))));
    Bytes reads[3] = {Bytes(8), Bytes(4), Bytes(4)};
    DeviceRequest requests[3] = {};
    const uint32_t offsets[3] = {h, t, 0xFFFF0000u};
    for (int i = 0; i < 3; ++i) {
        requests[i].nKind = DeviceRequestRead;
        requests[i].nIndexGroup = symbol::kIndexGroupSymbolValue;
        requests[i].nIndexOffset = offsets[i];
        requests[i].nReadLength = static_cast<ULONG>(reads[i].size());
        requests[i].pReadData = reads[i].data();
    }
    ASSERT_EQ(Hr(S_OK), Hr(batch->Transfer(3, requests)));
    ASSERT_EQ(Hr(S_OK), Hr(requests[0].hr));

    // The server closes every session: the next request meets it closed,
    // the one after gets a new session first.
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName("Test.closeSessions", Bytes{1})));
    Sleep(300);
    EXPECT_EQ(Hr(wire::kHrOpcUaSessionInvalid), Hr(ReadValue(h, 8, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
    EXPECT_EQ(Hr(S_OK), Hr(Release(t)));
    m_port.Reset();
    port.Reset();

    const std::vector<std::string> lines = trace.Lines(g_netId);
    const std::string described = "node=%1 attr=DataType node=%1 attr=ValueRank node=%1";
    const auto describe = [&](const std::string& id) {
        return std::regex_replace(described, std::regex("%1"), id);
    };
    const std::string resolved = "ua=Read req=# " + describe(speed) + " ua=RegisterNodes req=# node=" + speed;
    const std::string closeNode = Node("Test.closeSessions");
    const std::string limit = Node("Line1.limit");
    const std::string expected[] = {
        // Connect: the Hello, the channel, the session, the operation limits.
        "ua=Hello ua=OpenSecureChannel req=# ua=GetEndpoints req=# ua=CreateSession req=# "
        "ua=ActivateSession req=# ua=Read req=# node=i=11705 node=i=11707",
        resolved,  // the handle: the node described and registered
        "",        // the information: known already
        "ua=Read req=# node=" + speed,  // by its registration, shown by its own id
        "ua=Read req=# " + describe(Node("Plant/Hall/Cell/temperature")) +
            " ua=TranslateBrowsePathsToNodeIds req=# node=i=85 path=/" + ns + ":Plant/" + ns + ":Hall/" + ns +
            ":Cell/" + ns + ":temperature ua=Read req=# " + describe(cell) + " ua=RegisterNodes req=# node=" + cell,
        "ua=Read req=# " + describe(limit) + " ua=RegisterNodes req=# node=" + limit,
        "ua=Write req=# node=" + limit,
        "",
        // The Transfer: one Read for both handles, each line its own node;
        // a handle never handed out reads nothing.
        "ua=Read req=# node=" + speed,
        "ua=Read req=# node=" + cell,
        "",
        "ua=Read req=# " + describe(closeNode) + " ua=RegisterNodes req=# node=" + closeNode,
        "ua=Write req=# node=" + closeNode,
        "",
        "ua=Read req=# node=" + speed,
        "ua=CreateSession req=# ua=ActivateSession req=# ua=Read req=# node=" + speed,
        "",
        "",
    };
    const size_t n = sizeof expected / sizeof expected[0];
    EXPECT_EQ(n, lines.size());
    for (size_t i = 0; i < n && i < lines.size(); ++i) EXPECT_EQ(expected[i], Calls(lines[i])) << "line " << i;
    if (HasFailure())
        for (const std::string& l : lines) std::printf("trace: %s\n", l.c_str());
    ASSERT_EQ(n, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" op=Connect "));
    EXPECT_NE(std::string::npos, lines[8].find(" op=Transfer:Read "));
    EXPECT_EQ(FirstRequestHandle(lines[8]), FirstRequestHandle(lines[9])) << "one Read call for the Transfer";
    EXPECT_NE(std::string::npos, lines[10].find(" result=0x80040804 ")) << "the handle never handed out";
    EXPECT_LT(FirstRequestHandle(lines[3]), FirstRequestHandle(lines[8]));
}

// A handle held across a session that the server closed: the request that
// meets the closed session fails, the next one reads in a new session, by
// the node's own id (its registration was the old session's).
TEST_F(OpcUaPortPeer, AHandleHeldAcrossASessionTheServerClosedReadsInTheNextOne)
{
    uint32_t h = 0;
    ASSERT_EQ(Hr(S_OK), Hr(Handle("Line1.speed", &h)));
    Bytes v;
    ASSERT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(WriteByName("Test.closeSessions", Bytes{1})));
    Sleep(300);
    EXPECT_EQ(Hr(wire::kHrOpcUaSessionInvalid), Hr(ReadValue(h, 8, &v)));
    ASSERT_EQ(Hr(S_OK), Hr(ReadValue(h, 8, &v)));
    EXPECT_EQ(Le<double>(12.5), v);
    EXPECT_EQ(Hr(S_OK), Hr(Release(h)));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (args && n > 4) {
        g_netId = args[1];
        g_refusingNetId = args[2];
        g_shared = args[3];
        g_ns = _wtoi(args[4]);
    }
    if (args && n > 5) g_mapNetId = args[5];
    LocalFree(args);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = RUN_ALL_TESTS();
    CoUninitialize();
    if (rc == 0) std::printf("OPCUA PORT PASSED\n");
    return rc;
}
