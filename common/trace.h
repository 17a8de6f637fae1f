// The request trace: one line of text per request, written by the router
// for the requests it sends and by the soft controller for those it
// answers, in one format, so that both sides of a run read alike:
//
//   2026-12-23T13:45:01.123Z net=5.12.34.56.1.1 port=7000 route=127.0.0.1:47800
//     op=Read group=0x2000 offset=0x0 write=0 read=4 result=0x00000000 S_OK us=153
//
// (one line in the file). The controller writes client=ADDRESS:PORT where
// the router writes net=, and route=-. Fields without a value for the
// operation (the address of ReadState) are "-"; a request that got no reply
// has result=- none. A request of the symbol service ends with the variable
// it concerns, so that a reader can follow one variable through its
// requests: name=NAME on the requests by name (handle, information), with
// handle=0xH on a handle request that got one, and handle=0xH on the
// requests by handle (value, release). A request on an OPC UA route ends
// with the service calls it became, as its port tells them, each with its
// request handle and the nodes it names:
//
//   ... name=Line1.speed handle=0x1 ua=Read req=7 node=ns=1;s=Line1.speed
//     attr=DataType node=ns=1;s=Line1.speed attr=ValueRank ... ua=RegisterNodes
//     req=8 node=ns=1;s=Line1.speed
//
// Plain C++17, no Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dz::wire {

// The byte of a trace file that every writer, the router's and the
// controller's, natively and under Wine, locks while it appends a line: far
// past any end the file reaches (2^62), so that readers are never kept out.
// Under Wine a lock of a Windows handle is a lock of the Unix file, so all
// of them agree.
inline constexpr uint64_t kTraceLockOffset = uint64_t{1} << 62;

// A node that a service call names: its NodeId text, the attribute when
// it is not the value, the browse path that starts from it, and the index
// range when the call reads or writes some elements of an array.
struct TraceNode {
    std::string id;
    const char* attribute = nullptr;
    std::string path;
    std::string range;
};

// An OPC UA service call that a request became ("Hello" for the transport's
// Hello), with the request handle of its header (0: none).
struct TraceCall {
    const char* service = "";
    uint32_t requestHandle = 0;
    std::vector<TraceNode> nodes;
};

// The most nodes a line shows of one call; "more=N" says how many it left out.
inline constexpr size_t kMostTraceNodes = 8;

struct TraceRecord {
    const char* peerKey = "net";   // "net" (router) or "client" (controller)
    std::string peer;              // the net address, or the client's address
    uint32_t targetPort = 0;
    std::string route = "-";       // where the router sent it
    const char* operation = "-";   // "Connect", "Read", ...
    bool hasAddress = false;       // the index group and offset apply
    uint32_t group = 0, offset = 0;
    uint32_t writeLength = 0, readLength = 0;
    bool answered = true;          // false: no reply (result=- none)
    int32_t hresult = 0;           // the result as the client sees it
    uint64_t microseconds = 0;
    std::string symbolName;        // the name bytes of a symbol request by name
    bool hasHandle = false;        // a symbol handle applies
    uint32_t handle = 0;
    std::vector<TraceCall> calls;  // what the request became, in order
};

// What a request of the symbol service says of its variable, taken from
// the record's group and offset and the bytes the request sends: the name
// of a handle or information request, the handle of a value request (its
// offset) or of a release (its 4 bytes). Other requests are left alone.
void trace_symbol_request(TraceRecord& r, const uint8_t* data, size_t length);

// The handle that a successful handle request got back (the reply's first
// 4 bytes); nothing for any other request.
void trace_symbol_reply(TraceRecord& r, const uint8_t* data, size_t length);

// The time of a line, UTC to the millisecond: "2026-12-23T13:45:01.123Z".
std::string format_trace_time(uint64_t unixMs);

// The line, ended by "\r\n"; unixMs is the time in milliseconds since 1970
// (UTC).
std::string format_trace_line(const TraceRecord& r, uint64_t unixMs);

}  // namespace dz::wire
