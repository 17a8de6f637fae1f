// What dzcli prints: values as text and as JSON, and failures as the
// HRESULT in hex, its name, its one-line meaning and what to do, from the
// one status table, which holds our own HRESULTs and the platform's that
// scripts meet; any other HRESULT gets the system's message text.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace dz::cli {

// Standard output and error in UTF-8 (or as UTF-16 on a console).
void WriteOut(const std::wstring& text);
void WriteErr(const std::wstring& text);

// "0x80040802"
std::wstring HexHr(HRESULT hr);
// "DZ_E_OUT_OF_RANGE", "E_POINTER", or "" when the HRESULT has no name here.
std::wstring HrName(HRESULT hr);
// One line: the status table's meaning and what to do (the platform's
// codes that scripts meet among them), else the system's text, else "".
std::wstring HrMessage(HRESULT hr);

// The type word of a value as the commands name types ("int16", "string").
std::wstring TypeWord(VARTYPE vt);
// A value as text ("42", "12.5", "true", "\"text\"") and as JSON.
std::wstring ValueText(const VARIANT& v);
std::wstring ValueJson(const VARIANT& v);
// A JSON string literal, quotes included.
std::wstring JsonString(const std::wstring& s);

}  // namespace dz::cli
