/*
 * Encodes with AppendUtf8, which picks the byte count from the code point's range. Decodes with a
 * small state machine that keeps the code built so far and the number of continuation bytes still
 * owed. WideToUtf8 joins surrogate pairs before handing each code point to AppendUtf8.
 */
#include "support/Utf8.h"

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Only reached for 0x10000 and above; the caller here rejects units above 0x10FFFF first, so
    // the lead byte stays at most 0xF4.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  std::uint32_t code = 0;
  int pending = 0;  // continuation bytes still expected
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      if (pending != 0) {
        break;
      }
      out += static_cast<wchar_t>(b);
    } else if (b < 0xC0) {
      if (pending == 0) {
        break;
      }
      code = (code << 6) | (b & 0x3F);
      if (--pending == 0) {
        if (code > 0x10FFFF) {
          break;
        }
        out += static_cast<wchar_t>(code);
      }
    } else if (b < 0xF8) {
      // A lead byte; one that arrives inside an incomplete sequence drops that sequence.
      pending = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
      // Keeps the lead byte's payload bits. A lead 0xC3 gives pending 1 and mask 0x1F, so code is
      // 3; a following 0xA9 then makes (3 << 6) | 0x29 = 0xE9.
      code = b & (0x7F >> (pending + 1));
    } else {
      break;
    }
  }
  return out;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // wchar_t is signed here: a negative unit is out of range like any unit above 0x10FFFF.
    auto u = static_cast<std::uint32_t>(wide[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == wide.size()) {
        break;
      }
      const auto low = static_cast<std::uint32_t>(wide[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) {
        break;
      }
      // The pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (u > 0x10FFFF) {
      break;
    }
    AppendUtf8(out, u);
  }
  return out;
}
