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
// a malformed script fails with kHrRegistryScriptSyntax (common/status.h) and
// leaves the registry
// untouched. The top-level block "HKCR" stands for the root key the caller
// passes in: the module passes HKEY_CLASSES_ROOT, tests a scratch key.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace dz {

enum class RegistryScriptMode { Register, Unregister };

// The keys of a script that an unregistration removes. The class keys are
// those below "CLSID", of which each bitness of a 64-bit system has a view
// of its own; the shared keys are all others (the ProgIDs), one for both
// bitnesses.
enum class RegistryScriptPart { All, ClassKeys, SharedKeys };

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

// Unregister mode for `part` of the script only, every key opened and
// deleted in the registry view `view` (0: the caller's own; KEY_WOW64_32KEY
// or KEY_WOW64_64KEY: that view, on a 64-bit system).
HRESULT UnregisterRegistryScript(std::wstring_view script,
                                 const std::vector<RegistryScriptVariable>& variables, HKEY hRoot,
                                 RegistryScriptPart part, REGSAM view) noexcept;

// The classes that the script registers: the names of the keys that it
// writes directly below "CLSID", in the script's order.
HRESULT RegistryScriptClasses(std::wstring_view script,
                              const std::vector<RegistryScriptVariable>& variables,
                              std::vector<std::wstring>* classes) noexcept;

}  // namespace dz
