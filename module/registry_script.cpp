// The registration script interpreter: variables are expanded, the text is
// split into tokens and parsed into a tree of keys and values, and only then
// is the tree applied to the registry.
#include "module/registry_script.h"

#include "com/com.h"
#include "common/status.h"

#include <string>

namespace dz {
namespace {

// Deeper nesting than this is refused, so that parsing a hostile script
// cannot exhaust the stack.
constexpr int kMaxDepth = 32;

// Register mode acts on ForceRemove alone, unregister mode on NoRemove alone. A key flagged
// NoRemove is therefore registered like a plain one, and one flagged ForceRemove is unregistered
// like a plain one.
enum class KeyFlag { None, NoRemove, ForceRemove };

// One entry of the script, owning the entries of its block. For a value, the parser leaves flag
// and children at their defaults, since the grammar allows a value neither.
struct ScriptNode {
    bool isValue = false;  // a named value ("val") rather than a key
    std::wstring name;
    KeyFlag flag = KeyFlag::None;
    // Keeps a key written without data apart from one written with an empty string: only the
    // second gets a default value on registration.
    bool hasData = false;  // a key's default value, always set for a value
    std::wstring data;
    // A vector of the type still being defined is allowed since C++17, and the tree needs no
    // pointers for it.
    std::vector<ScriptNode> children;
};

bool SameWord(const std::wstring& a, const wchar_t* b)
{
    // Ordinal comparison ignores case without consulting the user's locale, so keywords match the
    // same way on every system.
    return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// ---- variables -------------------------------------------------------------

bool ExpandVariables(std::wstring_view script, const std::vector<RegistryScriptVariable>& variables,
                     std::wstring* out)
{
    // The result is built apart from the input and is not scanned again, so a percent sign inside
    // a variable's value stays plain text.
    out->clear();
    out->reserve(script.size());
    size_t i = 0;
    while (i < script.size()) {
        const wchar_t c = script[i];
        if (c != L'%') {
            out->push_back(c);
            ++i;
            continue;
        }
        const size_t end = script.find(L'%', i + 1);
        // An opening percent sign without a closing one fails the whole script; a literal one has
        // to be doubled.
        if (end == std::wstring_view::npos) return false;
        const std::wstring_view name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out->push_back(L'%');
        } else {
            const RegistryScriptVariable* found = nullptr;
            for (const RegistryScriptVariable& v : variables) {
                // The match is case-sensitive, unlike that of keywords, and the loop runs to the
                // end, so the last of several variables with the same name wins.
                if (v.name == name) found = &v;
            }
            if (!found) return false;
            for (const wchar_t vc : found->value) {
                out->push_back(vc);
                // Values are meant to stand inside quoted strings, where Tokenize reads a doubled
                // quote as one. A path C:\it's\a.dll is inserted as C:\it''s\a.dll and comes out
                // of the token as C:\it's\a.dll; undoubled, its quote would end the string early.
                if (vc == L'\'') out->push_back(L'\'');
            }
        }
        i = end + 1;
    }
    return true;
}

// ---- tokens ----------------------------------------------------------------

struct Token {
    // Quoted text keeps its own kind whatever it holds, so a quoted brace, equals sign or keyword
    // can serve as a name or as data.
    enum Kind { Word, Quoted, Open, Close, Equals } kind;
    std::wstring text;
};

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Tokens are separated by white space alone: "Key {" gives two tokens, while "Key{" is one bare
// word that opens no block. On false, *tokens may hold the tokens read so far.
bool Tokenize(const std::wstring& text, std::vector<Token>* tokens)
{
    size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        Token token{Token::Word, {}};
        if (text[i] == L'\'') {
            token.kind = Token::Quoted;
            ++i;
            for (;;) {
                if (i >= text.size()) return false;  // unterminated string
                if (text[i] == L'\'') {
                    // Looks one character ahead: 'a''b' yields a'b, while '' at the start of a
                    // token opens and closes at once and yields an empty string.
                    if (i + 1 < text.size() && text[i + 1] == L'\'') {
                        token.text.push_back(L'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text.push_back(text[i++]);
            }
            if (i < text.size() && !IsSpace(text[i])) return false;  // 'a'b
        } else {
            while (i < text.size() && !IsSpace(text[i])) {
                // This also refuses data written without a space after its type, as in s'text'.
                if (text[i] == L'\'') return false;  // a quote inside a bare word
                token.text.push_back(text[i++]);
            }
            // Only a word made of that single character becomes punctuation.
            if (token.text == L"{") token.kind = Token::Open;
            else if (token.text == L"}") token.kind = Token::Close;
            else if (token.text == L"=") token.kind = Token::Equals;
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

// ---- parser ----------------------------------------------------------------

class Parser {
public:
    // Keeps a reference, so the token vector must outlive the parser. ParseRegistryScript holds it
    // in a local for the whole parse.
    explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    // script := { ("HKCR" | "HKEY_CLASSES_ROOT") "{" entries "}" }
    bool ParseScript(std::vector<ScriptNode>* roots)
    {
        while (!AtEnd()) {
            const Token& t = Next();
            if (t.kind != Token::Word ||
                !(SameWord(t.text, L"HKCR") || SameWord(t.text, L"HKEY_CLASSES_ROOT"))) {
                return false;
            }
            ScriptNode root;
            // The name is checked but never used to choose a registry key: the entries are applied
            // under the hRoot that the caller passes.
            root.name = t.text;
            if (!ParseBlock(&root, 1)) return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

private:
    bool AtEnd() const { return m_pos >= m_tokens.size(); }
    // Does not check the end, so callers first make sure a token is there with AtEnd or Peek.
    const Token& Next() { return m_tokens[m_pos++]; }
    bool Peek(Token::Kind kind) const { return !AtEnd() && m_tokens[m_pos].kind == kind; }

    // name := word | quoted; a name is one key level and never empty, and a
    // keyword is a name only when quoted.
    bool ParseName(std::wstring* name)
    {
        if (Peek(Token::Word)) {
            const std::wstring& word = m_tokens[m_pos].text;
            if (SameWord(word, L"val") || SameWord(word, L"NoRemove") || SameWord(word, L"ForceRemove")) {
                return false;
            }
        } else if (!Peek(Token::Quoted)) {
            return false;
        }
        *name = Next().text;
        // A backslash would make one node stand for several key levels, which the tree and the
        // NoRemove rules treat one at a time.
        return !name->empty() && name->find(L'\\') == std::wstring::npos;
    }

    // "=" "s" quoted
    bool ParseStringData(std::wstring* data)
    {
        if (!Peek(Token::Equals)) return false;
        Next();
        // The only data type accepted is s, which SetString writes as REG_SZ.
        if (!Peek(Token::Word) || !SameWord(m_tokens[m_pos].text, L"s")) return false;
        Next();
        if (!Peek(Token::Quoted)) return false;
        *data = Next().text;
        return true;
    }

    // "{" entries "}"
    bool ParseBlock(ScriptNode* parent, int depth)
    {
        // The root block has depth 1 and each nested block adds one, so a block at depth 32 is
        // read and one at 33 refused. This also bounds the recursion of the functions that later
        // walk the tree.
        if (depth > kMaxDepth || !Peek(Token::Open)) return false;
        Next();
        while (!Peek(Token::Close)) {
            // Peek is false at the end too, so without this test a script missing its closing
            // brace would never leave the loop properly.
            if (AtEnd()) return false;
            ScriptNode node;
            if (!ParseEntry(&node, depth)) return false;
            parent->children.push_back(std::move(node));
        }
        Next();
        return true;
    }

    // entry := "val" name data | [flag] name [data] [block]
    bool ParseEntry(ScriptNode* node, int depth)
    {
        if (Peek(Token::Word) && SameWord(m_tokens[m_pos].text, L"val")) {
            Next();
            node->isValue = true;
            node->hasData = true;
            // A value ends here. A block after it is refused, because the next entry would then
            // start with a brace, which is no name.
            return ParseName(&node->name) && ParseStringData(&node->data);
        }
        if (Peek(Token::Word)) {
            const std::wstring& word = m_tokens[m_pos].text;
            if (SameWord(word, L"NoRemove")) node->flag = KeyFlag::NoRemove;
            else if (SameWord(word, L"ForceRemove")) node->flag = KeyFlag::ForceRemove;
            // The flag word is consumed before the name is read. A second flag in its place makes
            // ParseName fail.
            if (node->flag != KeyFlag::None) Next();
        }
        if (!ParseName(&node->name)) return false;
        if (Peek(Token::Equals)) {
            node->hasData = true;
            if (!ParseStringData(&node->data)) return false;
        }
        if (Peek(Token::Open)) return ParseBlock(node, depth + 1);
        return true;
    }

    const std::vector<Token>& m_tokens;
    size_t m_pos = 0;
};

// ---- applying --------------------------------------------------------------

HRESULT FromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

bool IsMissing(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

HRESULT SetString(HKEY hKey, const wchar_t* name, const std::wstring& data)
{
    // The size is in bytes and counts the terminating null, as REG_SZ requires: "ab" gives (2 + 1)
    // * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return FromWin32(RegSetValueExW(hKey, name, 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()), bytes));
}

HRESULT RegisterChildren(HKEY hParent, const std::vector<ScriptNode>& children);

// Stops at the first failure and rolls nothing back, so keys written before it stay.
HRESULT RegisterNode(HKEY hParent, const ScriptNode& node)
{
    if (node.isValue) return SetString(hParent, node.name.c_str(), node.data);
    if (node.flag == KeyFlag::ForceRemove) {
        // Clears what an earlier registration left, since RegCreateKeyExW opens an existing key
        // with its old values and subkeys intact. A key that is not there yet is the normal first
        // registration.
        const LONG error = RegDeleteTreeW(hParent, node.name.c_str());
        if (error != ERROR_SUCCESS && !IsMissing(error)) return FromWin32(error);
    }
    UniqueHkey key;
    RETURN_IF_FAILED(FromWin32(RegCreateKeyExW(hParent, node.name.c_str(), 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                               nullptr, key.Put(), nullptr)));
    // A null name addresses the key's default value.
    if (node.hasData) RETURN_IF_FAILED(SetString(key.Get(), nullptr, node.data));
    return RegisterChildren(key.Get(), node.children);
}

HRESULT RegisterChildren(HKEY hParent, const std::vector<ScriptNode>& children)
{
    for (const ScriptNode& child : children) RETURN_IF_FAILED(RegisterNode(hParent, child));
    return S_OK;
}

// Looks only below the node; UnregisterNode tests the node's own flag. For A { B { NoRemove C } }
// it is true for A and for B, so both are kept along with C.
bool HoldsNoRemove(const ScriptNode& node)
{
    for (const ScriptNode& child : node.children) {
        if (!child.isValue && (child.flag == KeyFlag::NoRemove || HoldsNoRemove(child))) return true;
    }
    return false;
}

// Lets removal go on after a failure and still report the earliest one.
void Remember(HRESULT hr, HRESULT* first)
{
    if (FAILED(hr) && SUCCEEDED(*first)) *first = hr;
}

void UnregisterChildren(HKEY hParent, const std::vector<ScriptNode>& children, REGSAM view, HRESULT* first);

// hParent\name with everything below it, in the registry view `view`;
// absent is no failure.
HRESULT DeleteTree(HKEY hParent, const std::wstring& name, REGSAM view)
{
    UniqueHkey key;
    // RegDeleteTreeW takes no view, so the view is chosen here, when the key is opened, and the
    // tree is then emptied through this handle.
    LONG error = RegOpenKeyExW(hParent, name.c_str(), 0, KEY_READ | KEY_WRITE | DELETE | view, key.Put());
    if (IsMissing(error)) return S_OK;
    RETURN_IF_FAILED(FromWin32(error));
    RETURN_IF_FAILED(FromWin32(RegDeleteTreeW(key.Get(), nullptr)));
    // A deleted key lingers until its last handle is closed, so ours is closed before the key
    // itself is deleted.
    key.Reset();
    error = RegDeleteKeyExW(hParent, name.c_str(), view, 0);
    return IsMissing(error) ? S_OK : FromWin32(error);
}

// A key is deleted with everything below it, unless it is "NoRemove" or
// holds a "NoRemove" key: then only what the script names inside it goes.
void UnregisterNode(HKEY hParent, const ScriptNode& node, REGSAM view, HRESULT* first)
{
    if (node.isValue) {
        // Reached for values directly inside a kept key; those of a key deleted whole go with its
        // tree.
        const LONG error = RegDeleteValueW(hParent, node.name.c_str());
        if (!IsMissing(error)) Remember(FromWin32(error), first);
        return;
    }
    if (node.flag != KeyFlag::NoRemove && !HoldsNoRemove(node)) {
        Remember(DeleteTree(hParent, node.name, view), first);
        return;
    }
    UniqueHkey key;
    const LONG error = RegOpenKeyExW(hParent, node.name.c_str(), 0, KEY_READ | KEY_WRITE | view, key.Put());
    // With the key absent, nothing the script names inside it can exist either.
    if (IsMissing(error)) return;
    if (error != ERROR_SUCCESS) {
        Remember(FromWin32(error), first);
        return;
    }
    // Only the children are handled: the key itself and its default value stay.
    UnregisterChildren(key.Get(), node.children, view, first);
}

void UnregisterChildren(HKEY hParent, const std::vector<ScriptNode>& children, REGSAM view, HRESULT* first)
{
    for (const ScriptNode& child : children) UnregisterNode(hParent, child, view, first);
}

// Callers ask this of the top-level entries of a root block, where CLSID holds the class
// registrations.
bool IsClassesKey(const ScriptNode& node) { return !node.isValue && SameWord(node.name, L"CLSID"); }

// ClassKeys and SharedKeys complement each other, so removing one and then the other covers what
// All does. With top-level keys CLSID and Sample.Object, the first part is CLSID and the second
// Sample.Object; a top-level value counts as shared.
bool InPart(const ScriptNode& topLevel, RegistryScriptPart part)
{
    switch (part) {
    case RegistryScriptPart::ClassKeys: return IsClassesKey(topLevel);
    case RegistryScriptPart::SharedKeys: return !IsClassesKey(topLevel);
    case RegistryScriptPart::All: break;
    }
    return true;
}

// The whole script read into its tree, before anything is written.
HRESULT ParseRegistryScript(std::wstring_view script, const std::vector<RegistryScriptVariable>& variables,
                            std::vector<ScriptNode>* roots)
{
    std::wstring text;
    std::vector<Token> tokens;
    // The order matters: variables are expanded before the text is split, so a value with spaces
    // stays one token only inside quotes. Each step runs only if the one before succeeded, and a
    // failure in any of them gives the same status.
    if (!ExpandVariables(script, variables, &text) || !Tokenize(text, &tokens) ||
        !Parser(tokens).ParseScript(roots)) {
        return wire::kHrRegistryScriptSyntax;
    }
    return S_OK;
}

// Tries every entry of the part whatever fails, and returns the first failure. A view of 0 adds no
// view flag to the keys it opens.
HRESULT Unregister(const std::vector<ScriptNode>& roots, HKEY hRoot, RegistryScriptPart part, REGSAM view)
{
    HRESULT first = S_OK;
    for (const ScriptNode& root : roots) {
        for (const ScriptNode& node : root.children) {
            if (InPart(node, part)) UnregisterNode(hRoot, node, view, &first);
        }
    }
    return first;
}

}  // namespace

HRESULT RunRegistryScript(std::wstring_view script,
                          const std::vector<RegistryScriptVariable>& variables, HKEY hRoot,
                          RegistryScriptMode mode) noexcept
{
    return com_boundary([&]() -> HRESULT {
        RETURN_HR_IF_NULL(E_INVALIDARG, hRoot);
        std::vector<ScriptNode> roots;
        // A syntax error anywhere returns here, before the registry is touched.
        RETURN_IF_FAILED(ParseRegistryScript(script, variables, &roots));
        if (mode == RegistryScriptMode::Register) {
            // Registration gives up at the first failure, whereas unregistration below carries on
            // to remove as much as it can.
            for (const ScriptNode& root : roots) RETURN_IF_FAILED(RegisterChildren(hRoot, root.children));
            return S_OK;
        }
        return Unregister(roots, hRoot, RegistryScriptPart::All, 0);
    });
}

HRESULT UnregisterRegistryScript(std::wstring_view script,
                                 const std::vector<RegistryScriptVariable>& variables, HKEY hRoot,
                                 RegistryScriptPart part, REGSAM view) noexcept
{
    return com_boundary([&]() -> HRESULT {
        RETURN_HR_IF_NULL(E_INVALIDARG, hRoot);
        std::vector<ScriptNode> roots;
        RETURN_IF_FAILED(ParseRegistryScript(script, variables, &roots));
        return Unregister(roots, hRoot, part, view);
    });
}

// Lists the keys directly under CLSID, spelled as in the script, in script order and with
// duplicates kept. UnregisterScript uses them to decide whether the shared keys may go.
HRESULT RegistryScriptClasses(std::wstring_view script,
                              const std::vector<RegistryScriptVariable>& variables,
                              std::vector<std::wstring>* classes) noexcept
{
    return com_boundary([&]() -> HRESULT {
        RETURN_HR_IF_NULL(E_POINTER, classes);
        std::vector<ScriptNode> roots;
        RETURN_IF_FAILED(ParseRegistryScript(script, variables, &roots));
        // Cleared only after a successful parse, so a syntax error leaves the caller's list as it
        // was.
        classes->clear();
        for (const ScriptNode& root : roots) {
            for (const ScriptNode& node : root.children) {
                if (!IsClassesKey(node)) continue;
                for (const ScriptNode& child : node.children) {
                    if (!child.isValue) classes->push_back(child.name);
                }
            }
        }
        return S_OK;
    });
}

}  // namespace dz
