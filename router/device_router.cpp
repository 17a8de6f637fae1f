// DeviceRouter. The router keeps no state between calls: each Connect reads
// the route table and the settings afresh, so that a route added with
// `reg add` applies to the next connection without a restart.
#include "router/device_router.h"

#include <new>
#include <string>

#include "com/com.h"
#include "router/device_port.h"
#include "router/modbus_port.h"
#include "module/module_state.h"
#include "router/opcua_port.h"
#include "router/routes.h"
#include "common/status.h"
#include "router/trace_file.h"
#include "router/trace_sink.h"
#include "router/traced_port.h"

namespace dz::router {

HRESULT Router::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    Router* p = new (std::nothrow) Router();
    if (!p) return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

namespace {

// The route field of a trace line.
std::string RouteText(HRESULT lookup, const Endpoint& endpoint)
{
    if (lookup == wire::kHrNoRoute || lookup == wire::kHrNotNetAddress || lookup == wire::kHrRouteInOtherView)
        return "none";
    if (FAILED(lookup)) return "malformed";
    std::string text;
    if (endpoint.protocol == Protocol::OpcUa) {
        text = TraceText(endpoint.url) + "?ns=" + std::to_string(endpoint.ns);
    } else {
        text = endpoint.protocol == Protocol::Modbus ? "modbus://" : "";
        text += TraceText(endpoint.host) + ":" + std::to_string(endpoint.tcpPort);
        if (endpoint.protocol == Protocol::Modbus) text += "?unit=" + std::to_string(endpoint.unit);
    }
    if (endpoint.builtIn) text += "(built-in)";
    return text;
}

HRESULT CreatePort(const Endpoint& endpoint, ULONG nPort, const Settings& settings, DevicePort** ppPort) noexcept
{
    switch (endpoint.protocol) {
    case Protocol::Modbus: return ModbusPort::Create(endpoint, settings, ppPort);
    case Protocol::OpcUa: return OpcUaPort::Create(endpoint, settings, ppPort);
    default: return Port::Create(endpoint, nPort, settings, ppPort);
    }
}

}  // namespace

STDMETHODIMP Router::Connect(const RixNetId* pNetId, ULONG nPort, DevicePort** ppPort)
{
    if (!ppPort) return E_POINTER;
    *ppPort = nullptr;
    if (!pNetId) return E_POINTER;
    return com_boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(EnsureWinsock());
        const Settings settings = ReadSettings();
        TraceContext trace;
        trace.file = TraceFile::Open(settings.traceFile);
        Endpoint endpoint;
        if (!trace.file) {
            RETURN_IF_FAILED(LookupRoute(*pNetId, &endpoint));
            return CreatePort(endpoint, nPort, settings, ppPort);
        }

        // Traced: the Connect has its line, whatever its result, and the
        // port handed out traces its requests.
        const int64_t start = TraceClock();
        HRESULT hr = LookupRoute(*pNetId, &endpoint);
        trace.netId = TraceText(NetIdText(*pNetId));
        trace.route = RouteText(hr, endpoint);
        trace.targetPort = nPort;
        ComPtr<DevicePort> port;
        // The calls that opening the port made, as it tells them (an OPC UA
        // port: its Hello, channel, session and the limits it reads).
        TraceSink sink(0);
        if (SUCCEEDED(hr)) {
            TraceSinkScope scope(sink);
            hr = CreatePort(endpoint, nPort, settings, port.Put());
        }
        if (SUCCEEDED(hr)) hr = TracedPort::Create(port, trace, ppPort);
        wire::TraceRecord r;
        r.peer = trace.netId;
        r.targetPort = nPort;
        r.route = trace.route;
        r.operation = "Connect";
        r.hresult = hr;
        r.microseconds = TraceMicroseconds(start);
        r.calls.swap(sink.Whole());
        trace.file->Write(r);
        return hr;
    });
}

}  // namespace dz::router
