// The registration script interpreter: the small language in which the
// module describes its registry entries, run in register or unregister mode.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'DaZozozoSync Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key is a bare word or a quoted string, optionally flagged "NoRemove"
// (never deleted) or "ForceRemove" (deleted with everything below it before
// it is written), optionally given a default string value ("= s '...'") and
// a block of subkeys and named values ("val name = s '...'"). In quoted
// strings a single quote is written twice. "%NAME%" is replaced by the value
// of a variable, with its single quotes doubled; "%%" stands for one "%".
//
// The design point: the whole script is read before anything is written, so
// a malformed script fails with DZ_E_REGSCRIPT_SYNTAX and leaves the registry
// untouched. The top-level block "HKCR" stands for the root key the caller
// passes in: the module passes HKEY_CLASSES_ROOT, tests a scratch key.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

namespace dz {

// The script is not well formed (or names a variable that is not given);
// nothing has been written.
constexpr HRESULT DZ_E_REGSCRIPT_SYNTAX = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0301);

enum class RegistryScriptMode { Register, Unregister };

struct RegistryScriptVariable {
    std::wstring_view name;   // without the percent signs, e.g. L"MODULE"
    std::wstring_view value;  // inserted with every single quote doubled
};

// Runs `script` against `hRoot`.
// Register: creates every key and sets every value, deleting "ForceRemove"
// keys first; stops at the first failure and returns it.
// Unregister: deletes every key the script names with everything below it,
// except "NoRemove" keys, which stay while what the script names inside them
// is removed; keys and values that do not exist are no failure. It goes on
// after a failure and returns the first one.
HRESULT RunRegistryScript(std::wstring_view script,
                          const std::vector<RegistryScriptVariable>& variables, HKEY hRoot,
                          RegistryScriptMode mode) noexcept;

// Registry key closed on scope exit.
class UniqueRegKey {
public:
    UniqueRegKey() noexcept = default;
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    ~UniqueRegKey() { Reset(); }
    HKEY Get() const noexcept { return m_h; }
    HKEY* Put() noexcept { Reset(); return &m_h; }
    void Reset() noexcept
    {
        if (m_h) RegCloseKey(m_h);
        m_h = nullptr;
    }

private:
    HKEY m_h = nullptr;
};

}  // namespace dz
