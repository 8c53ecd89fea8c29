#pragma once
// Conversion between UTF-8 byte strings and strings of 32-bit code units (wchar_t is 32 bits
// here). Both stop at the first error and return what they converted before it.

#include <cstdint>
#include <string>

// Decodes UTF-8. A byte that cannot continue or start a sequence, or a code above 0x10FFFF, ends
// the conversion; a sequence cut short by a new lead byte or by the end of the input is dropped.
std::wstring Utf8ToWide(const std::string& utf8);

// Encodes code points, joining a UTF-16 surrogate pair into one code point. A high surrogate
// without a low one after it, or a unit above 0x10FFFF, ends the conversion.
std::string WideToUtf8(const std::wstring& wide);

// Appends one code point (at most 0x10FFFF) in UTF-8: one to four bytes.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
