// The preset port and its router. Kept in a file of its own so that the
// floors reach the port through its method table exactly as the object
// does, with nothing inlined.
#include "bench/preset_port.h"

#include "com/com_object.h"

#include <cstring>
#include <vector>
#include "examples/sample_values.h"

namespace dzb {

namespace {

// The reply of the symbol information request: 20 bytes of fixed fields
// (size at 12, data-type code at 16) followed by the name, the type name
// and the comment, each with its zero byte, as a controller sends it.
std::vector<unsigned char> SymbolInfoReply()
{
    // The name, the type name and an empty comment, each with its zero byte.
    static const char kStrings[] = "Line.nCounter\0DINT\0";
    std::vector<unsigned char> r(20 + sizeof kStrings, 0);
    auto put32 = [&r](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, kSampleFreeArea);  // index group of the value
    put32(4, 0x10);    // index offset
    put32(12, 4);      // size
    put32(16, 3);      // data type: 32-bit integer
    std::memcpy(r.data() + 20, kStrings, sizeof kStrings);
    return r;
}

class Port final : public DevicePort {
public:
    Port() : m_preset(kPresetBytes), m_info(SymbolInfoReply())
    {
        for (size_t i = 0; i < m_preset.size(); ++i) m_preset[i] = static_cast<unsigned char>(i * 7 + 1);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DevicePort)) {
            *ppv = static_cast<DevicePort*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: it lives as long as the process.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP Write(unsigned long, unsigned long, unsigned long, const unsigned char*) override
    {
        return S_OK;
    }
    STDMETHODIMP Read(unsigned long group, unsigned long, unsigned long length, unsigned long* pnRead,
                      unsigned char* pData) override
    {
        return Answer(group, length, pnRead, pData);
    }
    STDMETHODIMP ReadWrite(unsigned long group, unsigned long, unsigned long readLength,
                           unsigned long* pnRead, unsigned char* pReadData, unsigned long,
                           const unsigned char*) override
    {
        return Answer(group, readLength, pnRead, pReadData);
    }
    STDMETHODIMP WriteControl(unsigned long, unsigned long, unsigned long, const unsigned char*) override
    {
        return S_OK;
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
        if (!pnRunState || !pnDeviceState) return E_POINTER;
        *pnRunState = 5;
        *pnDeviceState = 0;
        return S_OK;
    }

private:
    HRESULT Answer(unsigned long group, unsigned long length, unsigned long* pnRead, unsigned char* pData)
    {
        static const unsigned char kHandle[4] = {0x44, 0x33, 0x22, 0x11};
        const unsigned char* from = m_preset.data();
        size_t available = m_preset.size();
        if (group == kGroupSymbolHandle) {
            from = kHandle;
            available = sizeof kHandle;
        } else if (group == kGroupSymbolInfo) {
            from = m_info.data();
            available = m_info.size();
        }
        const size_t n = length < available ? length : available;
        if (n) std::memcpy(pData, from, n);
        *pnRead = static_cast<unsigned long>(n);
        return S_OK;
    }

    std::vector<unsigned char> m_preset;
    std::vector<unsigned char> m_info;
};

Port& ThePort()
{
    static Port port;
    return port;
}

class Router final : public DeviceRouter {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_DeviceRouter)) {
            *ppv = static_cast<DeviceRouter*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(const RixNetId*, unsigned long, DevicePort** ppPort) override
    {
        if (!ppPort) return E_POINTER;
        *ppPort = &ThePort();
        return S_OK;
    }
};

class Factory final : public dz::StaticClassFactory {
protected:
    HRESULT Create(REFIID riid, void** ppv) override
    {
        static Router router;
        return router.QueryInterface(riid, ppv);
    }
};

Factory g_factory;

}  // namespace

DevicePort* PresetPort()
{
    return &ThePort();
}

PresetRouterRegistration::PresetRouterRegistration() : ClassObjectRegistration(CLSID_DeviceRouterClass, &g_factory) {}

}  // namespace dzb
