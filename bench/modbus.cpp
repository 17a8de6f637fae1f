// ReadArrayOfInt16 of 100 registers through the object and a Modbus route,
// and a DevicePortBatch::Transfer of the same 100 registers as 100 separate
// requests of one register each through the router's port, each against the
// same Modbus request sent over raw TCP from this process to the same
// server: the Modbus port's cost over the bytes on the wire, and what the
// merging of adjacent reads leaves of a hundred requests.
//
//   bench_modbus.exe --tcp-port N --net-id ID [--reps R] [--scale F]
//
// A Modbus TCP server listens on 127.0.0.1:N (scripts/bench starts the
// libmodbus-based one of tests/modbus), and the route table sends ID to it
// as modbus://127.0.0.1:N?unit=1. The floor keeps its own connection with
// TCP_NODELAY and sends the very request the port sends for the call
// (function 3, 100 registers from 0), waiting for its whole reply.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DaZozozo.h"
#include "DeviceRouter.h"
#include "bench/measure.h"
#include "bench/network_bench.h"
#include "router/modbus/modbus_codec.h"
#include "router/modbus/modbus_tables.h"
#include "bench/sync_object.h"

namespace dzb {
namespace {

namespace mb = dz::modbus;

constexpr uint16_t kRegisters = 100;

class RawModbusClient {
public:
    bool Open(unsigned short tcpPort) { return m_socket.Connect(tcpPort); }

    // One read of kRegisters holding registers, its reply decoded and checked.
    bool Read()
    {
        const mb::Request request{mb::Function::ReadHoldingRegisters, 0, kRegisters};
        const uint16_t id = ++m_id;
        const std::vector<uint8_t> frame = mb::encode_request(id, 1, request);
        if (send(m_socket.Get(), reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), 0) !=
            static_cast<int>(frame.size()))
            return false;
        const size_t need = mb::kMbapSize + 2 + 2u * kRegisters;
        size_t got = 0;
        while (got < need) {
            const int n = recv(m_socket.Get(), reinterpret_cast<char*>(m_reply + got), static_cast<int>(need - got), 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        mb::Reply reply;
        if (mb::decode_reply(m_reply, got, reply) != mb::DecodeStatus::Ok ||
            mb::check_reply(reply, id, 1, request) != mb::DecodeStatus::Ok || reply.is_exception())
            return false;
        mb::read_registers(reply, kRegisters, m_values);
        return true;
    }

private:
    LoopbackSocket m_socket;
    uint16_t m_id = 0;
    uint8_t m_reply[mb::kMaxFrameSize];
    uint16_t m_values[kRegisters];
};

// A Transfer of kRegisters reads of one register each, adjacent.
bool TransferPair(const char* netIdText, int reps, RawModbusClient& raw)
{
    RixNetId netId{};
    if (!ParseNetId(netIdText, &netId)) return false;
    DevicePort* pPort = RouterPort(netId);
    if (!pPort) {
        std::fprintf(stderr, "no router port for %s\n", netIdText);
        return false;
    }
    DevicePortBatch* pBatch = nullptr;
    if (FAILED(pPort->QueryInterface(IID_DevicePortBatch, reinterpret_cast<void**>(&pBatch)))) {
        std::fprintf(stderr, "the Modbus port offers no DevicePortBatch\n");
        pPort->Release();
        return false;
    }
    std::vector<uint8_t> values(2u * kRegisters);
    std::vector<DeviceRequest> requests(kRegisters);
    const auto transfer = [&] {
        for (uint16_t k = 0; k < kRegisters; ++k) {
            DeviceRequest& r = requests[k];
            r = DeviceRequest{};
            r.nKind = DeviceRequestRead;
            r.nIndexGroup = mb::kIndexGroupHoldingRegisters;
            r.nIndexOffset = 2u * k;
            r.nReadLength = 2;
            r.pReadData = values.data() + 2u * k;
        }
        if (FAILED(pBatch->Transfer(kRegisters, requests.data()))) return false;
        for (const DeviceRequest& r : requests)
            if (FAILED(r.hr)) return false;
        return true;
    };
    const long n = Loops(2000);
    const bool ok = Pair("Modbus: 100 adjacent registers read as 100 requests in one DevicePortBatch::Transfer",
                         "raw TCP: one read request of the 100 registers and its 209-byte reply", reps,
                         [&] { return PerCall(n, transfer); }, [&] { return PerCall(n, [&] { return raw.Read(); }); });
    pBatch->Release();
    pPort->Release();
    return ok;
}

int Run(unsigned short tcpPort, const char* netIdText, int reps)
{
    RawModbusClient raw;
    if (!raw.Open(tcpPort)) {
        std::fprintf(stderr, "no raw connection to 127.0.0.1:%u\n", tcpPort);
        return 2;
    }
    IDaZozozoSync2* pSync = ConnectedSyncObject(netIdText);
    if (!pSync) return 2;
    const long n = Loops(2000);
    const bool ok = Pair("Modbus: ReadArrayOfInt16 of 100 registers through the object and a Modbus route",
        "raw TCP: the same 12-byte read request and 209-byte reply", reps,
        [&] {
            // Timed with the destruction of the array handed out, as the
            // other array figures are: the caller pays both.
            return PerCall(n, [&] {
                VARIANT v;
                VariantInit(&v);
                const bool good =
                    SUCCEEDED(pSync->ReadArrayOfInt16(mb::kIndexGroupHoldingRegisters, 0, kRegisters, &v));
                VariantClear(&v);
                return good;
            });
        },
        [&] { return PerCall(n, [&] { return raw.Read(); }); });
    pSync->Release();
    const bool batched = TransferPair(netIdText, reps, raw);
    return ok && batched ? 0 : 1;
}

}  // namespace
}  // namespace dzb

int main(int argc, char** argv)
{
    return dzb::NetworkBenchMain(argc, argv, "bench_modbus", dzb::Run);
}
