// The traced port: handed out by Connect in place of a route's own port
// while the request trace is on. It passes every call to the port it wraps
// and appends a line per request (Read, Write, ReadWrite, WriteControl,
// ReadState, and each request of a Transfer) to the trace file. Ports of
// every protocol are traced alike, and with the trace off Connect hands out
// the route's port itself, so an untraced request pays nothing. A port
// that has more to tell of a request (an OPC UA port: the service calls it
// became) tells it through the sink that the traced port opens around the
// call (trace_sink.h), and the line carries it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceRouter.h"
#include "com/com.h"
#include "com/com_object.h"
#include "module/module_state.h"
#include "router/trace_file.h"
#include "router/trace_sink.h"

namespace dz::router {

// What every line of one port's trace shares.
struct TraceContext {
    std::shared_ptr<TraceFile> file;
    std::string netId;  // "5.12.34.56.1.1"
    std::string route;  // "127.0.0.1:7000", "modbus://...", ...
    ULONG targetPort = 0;
};

class TracedPort final : public ComObject<TracedPort, Implements<DevicePort, IID_DevicePort>,
                                          Implements<DevicePortBatch, IID_DevicePortBatch>> {
public:
    // Wraps inner; offers DevicePortBatch when inner does.
    static HRESULT Create(const ComPtr<DevicePort>& inner, const TraceContext& trace, DevicePort** ppPort) noexcept;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Write(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP Read(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nLength, ULONG* pnRead, BYTE* pData) override;
    STDMETHODIMP ReadWrite(ULONG nIndexGroup, ULONG nIndexOffset, ULONG nReadLength, ULONG* pnRead,
                           BYTE* pReadData, ULONG nWriteLength, const BYTE* pWriteData) override;
    STDMETHODIMP WriteControl(ULONG nRunState, ULONG nDeviceState, ULONG nLength, const BYTE* pData) override;
    STDMETHODIMP SetTimeout(ULONG nMilliseconds) override;
    STDMETHODIMP GetTimeout(ULONG* pnMilliseconds) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP ReadState(ULONG* pnRunState, ULONG* pnDeviceState) override;

    STDMETHODIMP Transfer(ULONG nCount, DeviceRequest* pRequests) override;

private:
    friend ComObject;
    TracedPort(const ComPtr<DevicePort>& inner, const ComPtr<DevicePortBatch>& batch, const TraceContext& trace);
    ~TracedPort();

    // The bytes of a request that the line takes the symbol service's
    // variable from: those sent, and the reply with its count.
    struct Bytes {
        const BYTE* sent = nullptr;
        ULONG sentLength = 0;
        const BYTE* reply = nullptr;
        const ULONG* replyLength = nullptr;  // null: no reply bytes
    };
    // The line of one request. hasAddress: the group and offset apply.
    // calls: what the port told of it.
    void Line(const char* operation, bool hasAddress, ULONG group, ULONG offset, ULONG writeLength,
              ULONG readLength, HRESULT hr, uint64_t microseconds, const Bytes& bytes,
              std::vector<wire::TraceCall>* calls) const noexcept;
    // Runs call and appends its line.
    template <class Call>
    HRESULT Traced(const char* operation, bool hasAddress, ULONG group, ULONG offset, ULONG writeLength,
                   ULONG readLength, const Bytes& bytes, Call&& call) const noexcept;

    ModuleReference m_module;  // first: let go after the wrapped port
    const ComPtr<DevicePort> m_inner;
    const ComPtr<DevicePortBatch> m_batch;  // null when inner has none
    const TraceContext m_trace;
};

}  // namespace dz::router
