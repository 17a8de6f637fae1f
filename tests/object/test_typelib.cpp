// The type library as clients see it: read back through ITypeLib and
// ITypeInfo, both from the file that widl built beside the test program and
// from the registration (LoadRegTypeLib), and compared with one golden table
// of the automation contract.
//
// A dual interface shows up in the library as its dispatch half; the
// vtable half (reached through GetRefTypeOfImplType(-1)) carries the
// method table that early-bound clients call, so the functions are checked
// there, and their names and DISPIDs once more through the dispatch half.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "com/com.h"
#include "DaZozozo.h"
#include "tests/support/bitness.h"
#include "tests/support/sync_module.h"

namespace {

using dz::ComPtr;

// ---- the golden table ----------------------------------------------------------

enum class Dir {
    In,         // [in], by value
    InByRef,    // [in], pointer to the type
    OutRetval,  // [out, retval], pointer to the type
};

struct Param {
    const wchar_t* name;
    VARTYPE vt;
    Dir dir;
};

struct Method {
    DISPID id;
    const wchar_t* name;
    std::vector<Param> params;
};

const Param kGroup{L"nIndexGroup", VT_I4, Dir::In};
const Param kOffset{L"nIndexOffset", VT_I4, Dir::In};
const Param kCount{L"nCount", VT_I4, Dir::In};
const Param kArrayOut{L"pValue", VT_VARIANT, Dir::OutRetval};
const Param kArrayIn{L"pValue", VT_VARIANT, Dir::InByRef};

// In DISPID order, which is also the order of the method table.
const std::vector<Method> kMethods = {
    {1, L"ConnectTo", {{L"sRixNetId", VT_BSTR, Dir::In}, {L"nPort", VT_I4, Dir::In}}},
    {2, L"ReadQelState", {{L"pnQelState", VT_I4, Dir::OutRetval}}},
    {3, L"WriteQelState", {{L"nQelState", VT_I4, Dir::In}}},
    {4, L"WriteVar", {{L"sVarName", VT_BSTR, Dir::In}, {L"Value", VT_VARIANT, Dir::In}}},
    {5, L"WriteBool", {kGroup, kOffset, {L"bValue", VT_BOOL, Dir::In}}},
    {6, L"WriteInt8", {kGroup, kOffset, {L"nValue", VT_UI1, Dir::In}}},
    {7, L"WriteInt16", {kGroup, kOffset, {L"nValue", VT_I2, Dir::In}}},
    {8, L"WriteInt32", {kGroup, kOffset, {L"nValue", VT_I4, Dir::In}}},
    {9, L"WriteReal32", {kGroup, kOffset, {L"fValue", VT_R4, Dir::In}}},
    {10, L"WriteReal64", {kGroup, kOffset, {L"fValue", VT_R8, Dir::In}}},
    {11, L"ReadVar", {{L"sVarName", VT_BSTR, Dir::In}, {L"pValue", VT_VARIANT, Dir::OutRetval}}},
    {12, L"ReadBool", {kGroup, kOffset, {L"pbValue", VT_BOOL, Dir::OutRetval}}},
    {13, L"ReadInt8", {kGroup, kOffset, {L"pnValue", VT_UI1, Dir::OutRetval}}},
    {14, L"ReadInt16", {kGroup, kOffset, {L"pnValue", VT_I2, Dir::OutRetval}}},
    {15, L"ReadInt32", {kGroup, kOffset, {L"pnValue", VT_I4, Dir::OutRetval}}},
    {16, L"ReadReal32", {kGroup, kOffset, {L"pfValue", VT_R4, Dir::OutRetval}}},
    {17, L"ReadReal64", {kGroup, kOffset, {L"pfValue", VT_R8, Dir::OutRetval}}},
    {18, L"ReadArrayOfBool", {kGroup, kOffset, kCount, kArrayOut}},
    {19, L"ReadArrayOfInt8", {kGroup, kOffset, kCount, kArrayOut}},
    {20, L"ReadArrayOfInt16", {kGroup, kOffset, kCount, kArrayOut}},
    {21, L"ReadArrayOfInt32", {kGroup, kOffset, kCount, kArrayOut}},
    {22, L"ReadArrayOfReal32", {kGroup, kOffset, kCount, kArrayOut}},
    {23, L"ReadArrayOfReal64", {kGroup, kOffset, kCount, kArrayOut}},
    {24, L"WriteArrayOfBool", {kGroup, kOffset, kArrayIn}},
    {25, L"WriteArrayOfInt8", {kGroup, kOffset, kArrayIn}},
    {26, L"WriteArrayOfInt16", {kGroup, kOffset, kArrayIn}},
    {27, L"WriteArrayOfInt32", {kGroup, kOffset, kArrayIn}},
    {28, L"WriteArrayOfReal32", {kGroup, kOffset, kArrayIn}},
    {29, L"WriteArrayOfReal64", {kGroup, kOffset, kArrayIn}},
    {30, L"WriteCommand", {kGroup, kOffset}},  // IDaZozozoSync2 only
};
const size_t kMethodsOfFirstInterface = 29;

// The flags of each dual interface: dual, oleautomation, and dispatchable
// as derived from IDispatch; nothing else (not hidden, not nonextensible).
// The dispatch half reports dual and dispatchable, the vtable half all
// three: the oleautomation flag is written on the vtable half by widl.
const WORD kDispatchHalfFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
const WORD kVtableHalfFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION;

struct TypeRow {
    TYPEKIND kind;
    const wchar_t* name;
    const GUID* guid;
    const wchar_t* doc;
    WORD flags;
};

// The type descriptions, in library order.
const TypeRow kTypes[] = {
    {TKIND_COCLASS, L"DaZozozoSync", &CLSID_DaZozozoSync, L"DaZozozoSync Class", TYPEFLAG_FCANCREATE},
    {TKIND_DISPATCH, L"IDaZozozoSync", &IID_IDaZozozoSync, L"IDaZozozoSync Interface", kDispatchHalfFlags},
    {TKIND_DISPATCH, L"IDaZozozoSync2", &IID_IDaZozozoSync2, L"IDaZozozoSync2 Interface", kDispatchHalfFlags},
};

// stdole2.tlb, the imported library that IDispatch comes from.
const GUID kLibidStdole = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- small readers -----------------------------------------------------------

std::wstring Str(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

struct Doc {
    HRESULT hr = E_FAIL;
    std::wstring name, doc;
    bool hasHelpFile = false;
    DWORD helpContext = 0;
};

Doc DocOf(const std::function<HRESULT(BSTR*, BSTR*, DWORD*, BSTR*)>& get)
{
    dz::UniqueBstr name, doc, file;
    Doc d;
    d.hr = get(name.Put(), doc.Put(), &d.helpContext, file.Put());
    d.name = Str(name.Get());
    d.doc = Str(doc.Get());
    d.hasHelpFile = file.Get() != nullptr;
    return d;
}

// TYPEATTR for one scope.
class TypeAttr {
public:
    explicit TypeAttr(ITypeInfo* ti) : m_ti(ti) { m_hr = ti->GetTypeAttr(&m_attr); }
    ~TypeAttr() { if (m_attr) m_ti->ReleaseTypeAttr(m_attr); }
    TypeAttr(const TypeAttr&) = delete;
    TypeAttr& operator=(const TypeAttr&) = delete;
    HRESULT Status() const { return m_hr; }
    const TYPEATTR* operator->() const { return m_attr; }

private:
    ITypeInfo* m_ti;
    TYPEATTR* m_attr = nullptr;
    HRESULT m_hr = E_FAIL;
};

// FUNCDESC for one scope.
class FuncDesc {
public:
    FuncDesc(ITypeInfo* ti, UINT index) : m_ti(ti) { m_hr = ti->GetFuncDesc(index, &m_fd); }
    ~FuncDesc() { if (m_fd) m_ti->ReleaseFuncDesc(m_fd); }
    FuncDesc(const FuncDesc&) = delete;
    FuncDesc& operator=(const FuncDesc&) = delete;
    HRESULT Status() const { return m_hr; }
    const FUNCDESC* operator->() const { return m_fd; }

private:
    ITypeInfo* m_ti;
    FUNCDESC* m_fd = nullptr;
    HRESULT m_hr = E_FAIL;
};

HRESULT RefTypeOfImpl(ITypeInfo* ti, UINT index, ComPtr<ITypeInfo>* out)
{
    HREFTYPE ref = 0;
    RETURN_IF_FAILED(ti->GetRefTypeOfImplType(index, &ref));
    return ti->GetRefTypeInfo(ref, out->Put());
}

std::wstring NameOf(ITypeInfo* ti)
{
    return DocOf([&](BSTR* n, BSTR* d, DWORD* c, BSTR* f) { return ti->GetDocumentation(MEMBERID_NIL, n, d, c, f); })
        .name;
}

// ---- the two ways a client gets the library --------------------------------------

struct Source {
    const char* name;
    HRESULT (*load)(ITypeLib** ppTypeLib);
};

HRESULT LoadFromFile(ITypeLib** ppTypeLib)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return E_FAIL;
    wcscpy(slash + 1, L"DaZozozo.tlb");
    return LoadTypeLibEx(path, REGKIND_NONE, ppTypeLib);
}

HRESULT LoadRegistered(ITypeLib** ppTypeLib)
{
    return LoadRegTypeLib(LIBID_DAZOZOZOLib, 1, 0, LOCALE_NEUTRAL, ppTypeLib);
}

const Source kSources[] = {
    {"file", LoadFromFile},
    {"registered", LoadRegistered},
};

class TypeLibTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetParam().load(m_lib.Put()), S_OK);
        ASSERT_TRUE(m_lib);
    }

    ComPtr<ITypeInfo> TypeAt(UINT index)
    {
        ComPtr<ITypeInfo> ti;
        EXPECT_EQ(m_lib->GetTypeInfo(index, ti.Put()), S_OK);
        return ti;
    }

    ComPtr<ITypeLib> m_lib;
};

TEST_P(TypeLibTest, LibraryAttributes)
{
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(m_lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_DAZOZOZOLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0u);
    // The target system is the modules' own: widl of the matching target
    // made the library (win32 for the 32-bit build, win64 for the 64-bit).
    EXPECT_EQ(attr->syskind, dz::test::kModuleSyskind);
    // Not restricted, not a control, not hidden. A library loaded from a
    // file reports that it has a disk image; that flag is the loader's, not
    // the library's.
    EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    m_lib->ReleaseTLibAttr(attr);

    const Doc d = DocOf([&](BSTR* n, BSTR* s, DWORD* c, BSTR* f) { return m_lib->GetDocumentation(-1, n, s, c, f); });
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.name, L"DAZOZOZOLib");
    EXPECT_EQ(d.doc, L"Ostrovik DaZozozo 1.0 Type Library");
    EXPECT_FALSE(d.hasHelpFile);
    EXPECT_EQ(d.helpContext, 0u);
}

TEST_P(TypeLibTest, TypeDescriptionsInOrder)
{
    ASSERT_EQ(m_lib->GetTypeInfoCount(), static_cast<UINT>(std::size(kTypes)));
    for (UINT i = 0; i < std::size(kTypes); ++i) {
        const TypeRow& row = kTypes[i];
        SCOPED_TRACE(testing::Message() << "type " << i);
        TYPEKIND kind = TKIND_MAX;
        ASSERT_EQ(m_lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, row.kind);

        ComPtr<ITypeInfo> ti = TypeAt(i);
        ASSERT_TRUE(ti);
        TypeAttr attr(ti.Get());
        ASSERT_EQ(attr.Status(), S_OK);
        EXPECT_EQ(attr->typekind, row.kind);
        EXPECT_TRUE(IsEqualGUID(attr->guid, *row.guid));
        EXPECT_EQ(attr->wMajorVerNum, 0);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        EXPECT_EQ(attr->wTypeFlags, row.flags) << std::hex << attr->wTypeFlags;

        const Doc d = DocOf([&](BSTR* n, BSTR* s, DWORD* c, BSTR* f) { return m_lib->GetDocumentation(i, n, s, c, f); });
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_EQ(d.name, row.name);
        EXPECT_EQ(d.doc, row.doc);

        // Found by its identifier as well, as the object's IDispatch finds it.
        ComPtr<ITypeInfo> byGuid;
        EXPECT_EQ(m_lib->GetTypeInfoOfGuid(*row.guid, byGuid.Put()), S_OK);
        EXPECT_EQ(byGuid.Get(), ti.Get());
    }
}

TEST_P(TypeLibTest, ClassHasTwoInterfacesTheSecondDefault)
{
    ComPtr<ITypeInfo> coclass = TypeAt(0);
    ASSERT_TRUE(coclass);
    TypeAttr attr(coclass.Get());
    ASSERT_EQ(attr.Status(), S_OK);
    ASSERT_EQ(attr->cImplTypes, 2);
    EXPECT_EQ(attr->cFuncs, 0);
    EXPECT_EQ(attr->cVars, 0);

    const struct {
        const GUID* iid;
        const wchar_t* name;
        INT flags;
    } impls[] = {
        {&IID_IDaZozozoSync, L"IDaZozozoSync", 0},
        {&IID_IDaZozozoSync2, L"IDaZozozoSync2", IMPLTYPEFLAG_FDEFAULT},  // no source interface
    };
    for (UINT i = 0; i < std::size(impls); ++i) {
        SCOPED_TRACE(testing::Message() << "implemented interface " << i);
        INT flags = -1;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, impls[i].flags);
        ComPtr<ITypeInfo> itf;
        ASSERT_EQ(RefTypeOfImpl(coclass.Get(), i, &itf), S_OK);
        TypeAttr itfAttr(itf.Get());
        ASSERT_EQ(itfAttr.Status(), S_OK);
        EXPECT_TRUE(IsEqualGUID(itfAttr->guid, *impls[i].iid));
        EXPECT_EQ(NameOf(itf.Get()), impls[i].name);
    }
}

// Both interfaces: dispatch half and vtable half, the base of each, and
// every function of the vtable half against the golden table.
TEST_P(TypeLibTest, InterfacesAndTheirFunctions)
{
    const struct {
        UINT index;                // in the library
        const wchar_t* base;       // what the vtable half derives from
        size_t firstMethod;        // into kMethods
        size_t methodCount;        // declared on this interface
    } interfaces[] = {
        {1, L"IDispatch", 0, kMethodsOfFirstInterface},
        {2, L"IDaZozozoSync", kMethodsOfFirstInterface, kMethods.size() - kMethodsOfFirstInterface},
    };

    for (const auto& itf : interfaces) {
        SCOPED_TRACE(testing::Message() << "interface at " << itf.index);
        ComPtr<ITypeInfo> dispatchHalf = TypeAt(itf.index);
        ASSERT_TRUE(dispatchHalf);
        ComPtr<ITypeInfo> vtable;
        ASSERT_EQ(RefTypeOfImpl(dispatchHalf.Get(), static_cast<UINT>(-1), &vtable), S_OK);
        TypeAttr attr(vtable.Get());
        ASSERT_EQ(attr.Status(), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
        EXPECT_TRUE(IsEqualGUID(attr->guid, *kTypes[itf.index].guid));
        EXPECT_EQ(attr->wTypeFlags, kVtableHalfFlags) << std::hex << attr->wTypeFlags;
        EXPECT_EQ(attr->cImplTypes, 1);
        // The whole method table, IUnknown's and IDispatch's slots first, in
        // slots of the modules' pointer size.
        EXPECT_EQ(static_cast<size_t>(attr->cbSizeVft), (7 + itf.firstMethod + itf.methodCount) * sizeof(void*));
        ASSERT_EQ(static_cast<size_t>(attr->cFuncs), itf.methodCount);
        EXPECT_EQ(attr->cVars, 0);

        ComPtr<ITypeInfo> base;
        ASSERT_EQ(RefTypeOfImpl(vtable.Get(), 0, &base), S_OK);
        EXPECT_EQ(NameOf(base.Get()), itf.base);
        if (std::wstring(itf.base) == L"IDispatch") {
            // IDispatch comes from the imported standard library, 2.0.
            ComPtr<ITypeLib> imported;
            UINT where = 0;
            ASSERT_EQ(base->GetContainingTypeLib(imported.Put(), &where), S_OK);
            TLIBATTR* la = nullptr;
            ASSERT_EQ(imported->GetLibAttr(&la), S_OK);
            EXPECT_TRUE(IsEqualGUID(la->guid, kLibidStdole));
            EXPECT_EQ(la->wMajorVerNum, 2);
            EXPECT_EQ(la->wMinorVerNum, 0);
            imported->ReleaseTLibAttr(la);
        }

        for (size_t k = 0; k < itf.methodCount; ++k) {
            const size_t slot = itf.firstMethod + k;
            const Method& m = kMethods[slot];
            SCOPED_TRACE(testing::Message() << "method " << m.id);
            FuncDesc fd(vtable.Get(), static_cast<UINT>(k));
            ASSERT_EQ(fd.Status(), S_OK);
            EXPECT_EQ(fd->memid, m.id);
            EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
            EXPECT_EQ(fd->invkind, INVOKE_FUNC);
            EXPECT_EQ(fd->callconv, CC_STDCALL);
            EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
            EXPECT_EQ(fd->wFuncFlags, 0);
            EXPECT_EQ(fd->cParamsOpt, 0);
            // After IUnknown's three and IDispatch's four.
            EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + slot) * sizeof(void*)));
            ASSERT_EQ(static_cast<size_t>(fd->cParams), m.params.size());

            BSTR names[8] = {};
            UINT got = 0;
            ASSERT_EQ(vtable->GetNames(m.id, names, 8, &got), S_OK);
            std::vector<std::wstring> gotNames;
            for (UINT n = 0; n < got; ++n) {
                gotNames.push_back(Str(names[n]));
                SysFreeString(names[n]);
            }
            std::vector<std::wstring> wantNames{m.name};
            for (const Param& p : m.params) wantNames.push_back(p.name);
            EXPECT_EQ(gotNames, wantNames);

            for (size_t p = 0; p < m.params.size(); ++p) {
                SCOPED_TRACE(testing::Message() << "parameter " << p);
                const ELEMDESC& e = fd->lprgelemdescParam[p];
                const Param& want = m.params[p];
                const USHORT flags = e.paramdesc.wParamFlags;
                const bool byRef = want.dir != Dir::In;
                const USHORT wantFlags = want.dir == Dir::OutRetval ? USHORT(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)
                                                                    : USHORT(PARAMFLAG_FIN);
                EXPECT_EQ(flags, wantFlags);  // in particular: no optional, default or locale parameter
                EXPECT_EQ(e.tdesc.vt, byRef ? VARTYPE(VT_PTR) : want.vt);
                if (byRef && e.tdesc.vt == VT_PTR) {
                    EXPECT_EQ(e.tdesc.lptdesc->vt, want.vt);
                }
            }
            // The retval parameter, where there is one, is the last.
            for (size_t p = 0; p + 1 < m.params.size(); ++p) EXPECT_NE(m.params[p].dir, Dir::OutRetval);

            const Doc d = DocOf([&](BSTR* n, BSTR* s, DWORD* c, BSTR* f) {
                return vtable->GetDocumentation(m.id, n, s, c, f);
            });
            ASSERT_EQ(d.hr, S_OK);
            EXPECT_EQ(d.name, m.name);
            EXPECT_EQ(d.doc, L"method " + std::wstring(m.name));
        }
    }
}

// The late-bound view: each interface's dispatch half resolves exactly its
// own and inherited methods, by name, without regard to case.
TEST_P(TypeLibTest, DispatchHalvesResolveNames)
{
    const struct {
        UINT index;
        size_t methodCount;  // reachable by name
    } interfaces[] = {
        {1, kMethodsOfFirstInterface},
        {2, kMethods.size()},
    };
    for (const auto& itf : interfaces) {
        SCOPED_TRACE(testing::Message() << "interface at " << itf.index);
        ComPtr<ITypeInfo> ti = TypeAt(itf.index);
        ASSERT_TRUE(ti);
        for (size_t i = 0; i < kMethods.size(); ++i) {
            const Method& m = kMethods[i];
            SCOPED_TRACE(testing::Message() << "method " << m.id);
            for (std::wstring name : {std::wstring(m.name), [&] {
                                          std::wstring lower(m.name);
                                          for (auto& ch : lower) ch = towlower(ch);
                                          return lower;
                                      }()}) {
                LPOLESTR names[1] = {&name[0]};
                MEMBERID id = 0;
                const HRESULT hr = ti->GetIDsOfNames(names, 1, &id);
                if (i < itf.methodCount) {
                    EXPECT_EQ(hr, S_OK);
                    EXPECT_EQ(id, m.id);
                } else {
                    EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
                }
            }
        }

        // Every function of the dispatch half with a contract DISPID is a
        // dispatch method, and there is one per reachable method.
        TypeAttr attr(ti.Get());
        ASSERT_EQ(attr.Status(), S_OK);
        std::set<MEMBERID> ids;
        for (UINT f = 0; f < attr->cFuncs; ++f) {
            FuncDesc fd(ti.Get(), f);
            ASSERT_EQ(fd.Status(), S_OK);
            EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
            EXPECT_EQ(fd->invkind, INVOKE_FUNC);
            if (fd->memid >= 1 && fd->memid <= 30) {
                EXPECT_TRUE(ids.insert(fd->memid).second);
            }
        }
        EXPECT_EQ(ids.size(), itf.methodCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TypeLibTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

}  // namespace
