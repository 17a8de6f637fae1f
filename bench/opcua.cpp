// ReadVar of one variable through the object and an OPC UA route, and
// ReadAll of a DaZozozoList of 100 variables through it, each against
// node-opcua's own client reading the same nodes of the same server in one
// Read service call (bench/opcua_floor.js, its session open): what a user
// would pick instead.
//
//   bench_opcua.exe --tcp-port N --net-id ID [--reps R] [--scale F]
//
// node-opcua's server (tests/opcua/server.js) serves the nodes; the route
// table sends ID to it as opc.tcp://127.0.0.1:PORT/dz?ns=NS, and the floor
// takes its requests on the loopback control port N: one repetition of the
// floor is one request there, timed by the floor itself, in turn with one
// repetition of ours. Besides the figures, the Read service calls that the
// server counted for each of our calls are said (NOTE lines): a ReadVar of
// a variable read before, and a ReadAll of 100, should each cost one.
// bench_opcua_core (bench/native/opcua_core.cpp) runs the same client core
// natively against the same floor.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "DaZozozo.h"
#include "DaZozozoList.h"
#include "bench/measure.h"
#include "bench/network_bench.h"
#include "bench/sync_object.h"

namespace dzb {
namespace {

constexpr int kListSize = 100;

// The floor's control connection: one request line, one reply line.
class Floor {
public:
    bool Open(unsigned short tcpPort) { return m_socket.Connect(tcpPort); }

    // The reply's number after `word`, or a negative one on any failure.
    double Ask(const std::string& request, const char* word)
    {
        const std::string line = request + "\n";
        if (send(m_socket.Get(), line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
            return -1;
        std::string reply;
        char c = 0;
        while (reply.size() < 512) {
            if (recv(m_socket.Get(), &c, 1, 0) != 1) return -1;
            if (c == '\n') break;
            reply += c;
        }
        const size_t n = std::strlen(word);
        if (reply.compare(0, n, word) != 0 || reply.size() <= n || reply[n] != ' ') {
            std::fprintf(stderr, "the floor answered \"%s\" to \"%s\"\n", reply.c_str(), request.c_str());
            return -1;
        }
        return std::atof(reply.c_str() + n + 1);
    }

    // One repetition: `loops` Read calls of `count` nodes from List.v0000.
    double Reads(long loops, int count)
    {
        return Ask("read " + std::to_string(loops) + " 0 " + std::to_string(count), "ns");
    }

    double ReadCalls() { return Ask("readcalls", "readcalls"); }

private:
    LoopbackSocket m_socket;
};

bool ReadVarOnce(IDaZozozoSync2* pSync, BSTR sName)
{
    VARIANT v;
    VariantInit(&v);
    const bool good = pSync->ReadVar(sName, &v) == S_OK && V_VT(&v) == VT_I4 && V_I4(&v) == 0;
    VariantClear(&v);
    return good;
}

bool ReadAllOnce(IDaZozozoList* pList)
{
    VARIANT v;
    VariantInit(&v);
    const bool good = pList->ReadAll(&v) == S_OK;
    VariantClear(&v);
    return good;
}

// The server's Read calls for each of `calls` runs of `op`.
template <class Op>
double ReadCallsPer(Floor& floor, int calls, Op&& op)
{
    const double before = floor.ReadCalls();
    for (int i = 0; i < calls; ++i)
        if (!op()) return -1;
    const double after = floor.ReadCalls();
    return before < 0 || after < 0 ? -1 : (after - before) / calls;
}

int Run(unsigned short floorPort, const char* netIdText, int reps)
{
    Floor floor;
    if (!floor.Open(floorPort)) {
        std::fprintf(stderr, "no control connection to the floor on 127.0.0.1:%u\n", floorPort);
        return 2;
    }
    dz::ComPtr<IDaZozozoSync2> sync;
    sync.Attach(ConnectedSyncObject(netIdText));
    if (!sync) return 2;
    const dz::UniqueBstr name(SysAllocString(L"List.v0000"));
    if (!name.IsValid()) return 2;
    IDaZozozoSync2* pSync = sync.Get();
    const BSTR sName = name.Get();
    bool ok = true;

    const long nVar = Loops(1000);
    ok &= Pair("OPC UA: ReadVar of an Int32 variable through the object and an OPC UA route",
        "node-opcua's client: session.read of the same node, its session open", reps,
        [&] { return PerCall(nVar, [&] { return ReadVarOnce(pSync, sName); }); },
        [&] { return floor.Reads(nVar, 1); });
    const double perVar = ReadCallsPer(floor, 100, [&] { return ReadVarOnce(pSync, sName); });
    std::printf("NOTE OPC UA: Read service calls per ReadVar of a variable read before: %.2f\n", perVar);
    ok &= perVar >= 0;

    dz::ComPtr<IDaZozozoList> list;
    if (!ConnectedList(netIdText, &list)) return 2;
    IDaZozozoList* pList = list.Get();
    const double beforeAdd = floor.ReadCalls();
    if (!AddNamedVars(pList, L"List.v%04d", kListSize)) return 2;
    const double afterAdd = floor.ReadCalls();
    std::printf("NOTE OPC UA: Read service calls for the AddVar of %d variables: %.0f\n", kListSize,
                afterAdd - beforeAdd);
    const long nList = Loops(300);
    ok &= Pair("OPC UA: ReadAll of a DaZozozoList of 100 Int32 variables through an OPC UA route",
        "node-opcua's client: session.read of the same 100 nodes in one call, its session open", reps,
        [&] { return PerCall(nList, [&] { return ReadAllOnce(pList); }); },
        [&] { return floor.Reads(nList, kListSize); });
    const double perList = ReadCallsPer(floor, 100, [&] { return ReadAllOnce(pList); });
    std::printf("NOTE OPC UA: Read service calls per ReadAll of %d variables: %.2f\n", kListSize, perList);
    ok &= perList >= 0;

    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dzb

int main(int argc, char** argv)
{
    return dzb::NetworkBenchMain(argc, argv, "bench_opcua", dzb::Run);
}
