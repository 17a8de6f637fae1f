/*
 * Plays the device router inside the test process and records what is asked of it. The factory
 * makes a FakeRouter, whose Connect hands out a FakePort; the port's device calls become
 * DeviceCall records, which FakeDevice::Answer logs and pairs with a Reply, and that reply decides
 * the HRESULT and the bytes sent back. A batch Transfer runs through the same port methods.
 * Settings, log and live-object counts sit in the single FakeDevice returned by Device(), so a
 * test scripts it before the calls and reads it afterwards.
 */
#include "tests/support/fake_router.h"

#include "com/com_object.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace dzt {

const char* OpName(Op op)
{
    switch (op) {
    case Op::Write: return "Write";
    case Op::Read: return "Read";
    case Op::ReadWrite: return "ReadWrite";
    case Op::WriteControl: return "WriteControl";
    case Op::ReadState: return "ReadState";
    }
    return "?";
}

std::string Describe(const DeviceCall& c)
{
    char head[160];
    std::snprintf(head, sizeof head, "%s(group=0x%X, offset=0x%X, length=%u, readLength=%u, data=",
                  OpName(c.op), c.group, c.offset, c.length, c.readLength);
    std::string s = head;
    for (size_t i = 0; i < c.data.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", c.data[i]);
        s += b;
    }
    return s + (c.dataNull ? ", null data)" : ")");
}

FakeDevice& Device()
{
    static FakeDevice device;
    return device;
}

void FakeDevice::Reset()
{
    // The live counts are carried over because routers and ports from before the reset may still
    // exist. If they went to 0, the later destructor of one such port would bring livePorts to -1.
    const LONG routers = liveRouters;
    const LONG ports = livePorts;
    *this = FakeDevice();
    liveRouters = routers;
    livePorts = ports;
}

void FakeDevice::Released(const char* what)
{
    releases.push_back(what);
    if (onRelease) onRelease(what);
}

Reply FakeDevice::Answer(const DeviceCall& call)
{
    // Logged before a reply is chosen, so a responder already sees this call as the last entry of
    // calls.
    calls.push_back(call);
    if (!replies.empty()) {
        Reply r = replies.front();
        replies.pop_front();
        return r;
    }
    if (responder) return responder(call);
    return Reply{};
}

namespace {

template <class Itf>
class FakeUnknown : public Itf {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count goes into a local because the member is gone once the object is deleted.
        // The virtual destructor makes sure the derived one runs and reports to the device.
        const LONG c = InterlockedDecrement(&m_cRef);
        if (c == 0) delete this;
        return c;
    }

protected:
    virtual ~FakeUnknown() = default;
    LONG m_cRef = 1;
};

void Fill(const Reply& r, uint32_t length, unsigned long* pnRead, unsigned char* buffer)
{
    // The smaller of the two sizes wins: 6 scripted bytes for a length of 4 copy 4 and report 4,
    // while 2 bytes copy 2 and report 2.
    const size_t n = r.bytes.size() < length ? r.bytes.size() : length;
    if (buffer && n) std::memcpy(buffer, r.bytes.data(), n);
    if (pnRead && !r.leaveCount) *pnRead = static_cast<unsigned long>(n);
}

bool Fills(const Reply& r) { return SUCCEEDED(r.hr) || r.fillOnFailure; }

class FakePort final : public FakeUnknown<DevicePort>, public DevicePortBatch {
public:
    // Both interfaces of the port must share one count, so these overrides send either one's calls
    // to FakeUnknown.
    STDMETHODIMP_(ULONG) AddRef() override { return FakeUnknown<DevicePort>::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return FakeUnknown<DevicePort>::Release(); }

    FakePort() { InterlockedIncrement(&Device().livePorts); }
    ~FakePort() override
    {
        // Reported before the count drops: for the last port, the hook still reads livePorts as 1.
        Device().Released("port");
        InterlockedDecrement(&Device().livePorts);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DevicePort)) {
            *ppv = static_cast<DevicePort*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_DevicePortBatch) && Device().offerBatch) {
            *ppv = static_cast<DevicePortBatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP Transfer(unsigned long nCount, DeviceRequest* pRequests) override
    {
        FakeDevice& d = Device();
        d.transfers.push_back(nCount);
        if (!pRequests) return nCount ? E_POINTER : S_OK;
        // A limit of 0 ends the loop at once. With a limit of 100, lengths of 100 pass, but one of
        // 101 makes all the requests fail, including those before it, and none reaches Answer.
        for (unsigned long i = 0; d.transferMaxLength && i < nCount; ++i) {
            if (pRequests[i].nReadLength <= d.transferMaxLength && pRequests[i].nWriteLength <= d.transferMaxLength)
                continue;
            for (unsigned long j = 0; j < nCount; ++j) {
                pRequests[j].hr = E_INVALIDARG;
                pRequests[j].nRead = 0;
            }
            return E_INVALIDARG;
        }
        for (unsigned long i = 0; i < nCount; ++i) {
            DeviceRequest& r = pRequests[i];
            // Cleared first, because a failed read, a write or a reply with leaveCount does not
            // set the count, and the caller's old value would remain.
            r.nRead = 0;
            if (FAILED(d.transferHr)) {
                r.hr = d.transferHr;
                continue;
            }
            // A request of a known kind passes through the port's own method, so it takes a
            // scripted reply of its own, in array order.
            switch (r.nKind) {
            case DeviceRequestRead: r.hr = Read(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &r.nRead, r.pReadData); break;
            case DeviceRequestWrite: r.hr = Write(r.nIndexGroup, r.nIndexOffset, r.nWriteLength, r.pWriteData); break;
            case DeviceRequestReadWrite:
                r.hr = ReadWrite(r.nIndexGroup, r.nIndexOffset, r.nReadLength, &r.nRead, r.pReadData, r.nWriteLength,
                                 r.pWriteData);
                break;
            // An unknown kind fails alone: nothing is logged, no reply is used up and the loop
            // goes on.
            default: r.hr = E_INVALIDARG; break;
            }
        }
        // A request's own failure does not show here; with transferHr at S_OK the caller has to
        // read hr in each request.
        return FAILED(d.transferHr) ? d.transferHr : S_OK;
    }

    STDMETHODIMP Write(unsigned long group, unsigned long offset, unsigned long length,
                       const unsigned char* pData) override
    {
        DeviceCall c;
        c.op = Op::Write;
        c.group = group;
        c.offset = offset;
        c.length = length;
        c.dataNull = pData == nullptr;
        // The bytes are copied because the caller's buffer may be gone when the test compares. A
        // null pointer leaves data empty but keeps the stated length.
        if (pData) c.data.assign(pData, pData + length);
        return Device().Answer(c).hr;
    }

    STDMETHODIMP Read(unsigned long group, unsigned long offset, unsigned long length,
                      unsigned long* pnRead, unsigned char* pData) override
    {
        DeviceCall c;
        c.op = Op::Read;
        c.group = group;
        c.offset = offset;
        c.length = length;
        c.bufferNull = pData == nullptr;
        c.countNull = pnRead == nullptr;
        const Reply r = Device().Answer(c);
        if (Fills(r)) Fill(r, length, pnRead, pData);
        return r.hr;
    }

    STDMETHODIMP ReadWrite(unsigned long group, unsigned long offset, unsigned long readLength,
                           unsigned long* pnRead, unsigned char* pReadData, unsigned long writeLength,
                           const unsigned char* pWriteData) override
    {
        DeviceCall c;
        c.op = Op::ReadWrite;
        c.group = group;
        c.offset = offset;
        c.length = writeLength;
        c.readLength = readLength;
        c.dataNull = pWriteData == nullptr;
        c.bufferNull = pReadData == nullptr;
        c.countNull = pnRead == nullptr;
        if (pWriteData) c.data.assign(pWriteData, pWriteData + writeLength);
        const Reply r = Device().Answer(c);
        if (Fills(r)) Fill(r, readLength, pnRead, pReadData);
        return r.hr;
    }

    STDMETHODIMP WriteControl(unsigned long runState, unsigned long deviceState, unsigned long length,
                              const unsigned char* pData) override
    {
        DeviceCall c;
        c.op = Op::WriteControl;
        c.group = runState;
        c.offset = deviceState;
        c.length = length;
        c.dataNull = pData == nullptr;
        if (pData) c.data.assign(pData, pData + length);
        return Device().Answer(c).hr;
    }

    STDMETHODIMP SetTimeout(unsigned long) override { return S_OK; }
    STDMETHODIMP GetTimeout(unsigned long* p) override
    {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP Reset() override { return S_OK; }

    STDMETHODIMP ReadState(unsigned long* pnRunState, unsigned long* pnDeviceState) override
    {
        DeviceCall c;
        c.op = Op::ReadState;
        c.countNull = pnRunState == nullptr || pnDeviceState == nullptr;
        const Reply r = Device().Answer(c);
        if (SUCCEEDED(r.hr)) {
            if (pnRunState) *pnRunState = r.runState;
            if (pnDeviceState) *pnDeviceState = r.deviceState;
        }
        return r.hr;
    }
};

class FakeRouter final : public FakeUnknown<DeviceRouter> {
public:
    FakeRouter() { InterlockedIncrement(&Device().liveRouters); }
    ~FakeRouter() override
    {
        Device().Released("router");
        InterlockedDecrement(&Device().liveRouters);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // Only the router interface is refused, so creation through IUnknown succeeds and the
        // later query for DeviceRouter fails.
        const bool refused = IsEqualIID(riid, IID_DeviceRouter) && Device().routerLacksInterface;
        if (!refused && (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DeviceRouter))) {
            *ppv = static_cast<DeviceRouter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP Connect(const RixNetId* pNetId, unsigned long nPort, DevicePort** ppPort) override
    {
        FakeDevice& d = Device();
        ++d.connectCount;
        if (pNetId) d.lastNetId = *pNetId;
        d.lastPortNumber = nPort;
        if (!ppPort) return E_POINTER;
        *ppPort = d.connectGivesPort ? new FakePort() : nullptr;
        // Result and port are set independently, so a test can play success without a port or a
        // failure that still hands one out; the caller owns the port's first reference.
        return d.connectHr;
    }
};

class FakeRouterFactory final : public dz::StaticClassFactory {
protected:
    HRESULT Create(REFIID riid, void** ppv) override
    {
        FakeDevice& d = Device();
        if (FAILED(d.createHr)) return d.createHr;
        if (d.createNoObject) return S_OK;
        FakeRouter* p = new FakeRouter();
        const HRESULT hr = p->QueryInterface(riid, ppv);
        // Drops the reference the object was born with. After a successful query the caller's
        // reference remains; after a refused one the count reaches 0 and "router" is added to
        // releases.
        p->Release();
        return hr;
    }
};

FakeRouterFactory g_factory;

}  // namespace

FakeRouterRegistration::FakeRouterRegistration() : ClassObjectRegistration(CLSID_DeviceRouterClass, &g_factory) {}

}  // namespace dzt
