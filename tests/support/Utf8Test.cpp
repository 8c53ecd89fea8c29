/*
 * Checks Utf8ToWide and WideToUtf8 against tables of inputs and expected outputs. Malformed input
 * generally ends conversion and keeps what came before. A new UTF-8 lead byte inside an unfinished
 * sequence instead discards the partial sequence and carries on. A final loop round-trips every
 * Unicode scalar value. The expectations assume a wchar_t unit can hold code points above 0xFFFF.
 */
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8ToWide, DecodesAndStopsAtTheFirstError) {
  struct Row {
    const char* what;
    std::string in;
    std::wstring out;
  };
  // A bare ASCII byte inside a sequence stops conversion and emits nothing for it. F4 90 80 80
  // would decode to 0x110000, so it stops before the B. Overlong forms and encoded surrogates are
  // accepted as they decode.
  const Row rows[] = {
      {"empty", "", L""},
      {"ascii", "A\x7F", L"A\x7F"},
      {"two bytes", "\x41\xC3\xA9", L"\x41\xE9"},
      {"three bytes", "\xE2\x82\xAC", L"\x20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\x1F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", L"\x10FFFF"},
      {"zero byte", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"stray continuation", "\x41\x80\x42", L"\x41"},
      {"leading continuation", "\x80", L""},
      {"ascii inside a sequence", "\xC3\x41", L""},
      {"cut short at the end", "\x41\xC3", L"\x41"},
      {"cut short four-byte sequence", "\x41\xF0\x9F\x98", L"\x41"},
      {"new lead byte drops the incomplete sequence", "\xE2\x82\xC3\xA9", L"\xE9"},
      {"above 0x10FFFF",
       "A\xF4\x90\x80\x80"
       "B",
       L"A"},
      {"lead byte 0xF8", "A\xF8\x88\x80\x80\x80", L"A"},
      {"byte 0xFF", "A\xFF", L"A"},
      // Accepted as they decode.
      {"overlong slash", "\xC0\xAF", L"/"},
      {"encoded surrogate", "\xED\xA0\x80", L"\xD800"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Utf8ToWide(row.in), row.out) << row.what;
  }
}

TEST(WideToUtf8, EncodesJoinsSurrogatePairsAndStopsAtTheFirstError) {
  struct Row {
    const char* what;
    std::wstring in;
    std::string out;
  };
  // A lone low surrogate is written as its own three bytes and conversion continues. A high
  // surrogate must be followed by a low one, or conversion stops with what was already written.
  // Negative units and values above 0x10FFFF also stop it.
  const Row rows[] = {
      {"empty", L"", ""},
      {"one byte", L"A\x7F", "A\x7F"},
      {"two bytes", L"\x80\x7FF", "\xC2\x80\xDF\xBF"},
      {"three bytes", L"\x800\xFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {"four bytes", L"\x10000\x10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lowest and highest pair", L"\xD800\xDC00\xDBFF\xDFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"high surrogate at the end", L"\x41\xD83D", "\x41"},
      {"high surrogate before a non-surrogate", L"\x41\xD83D\x42", "\x41"},
      {"two high surrogates", L"\xD83D\xD83D\xDE00", ""},
      {"lone low surrogate",
       L"\xDE00"
       L"A",
       "\xED\xB8\x80"
       "A"},
      {"above 0x10FFFF", L"\x110000", ""},
      {"stops after what it converted",
       L"ab\x110000"
       L"c",
       "ab"},
      {"negative unit", std::wstring(1, static_cast<wchar_t>(-1)), ""},
      {"zero unit", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WideToUtf8(row.in), row.out) << row.what;
  }
}

TEST(Utf8, EveryCodePointRoundTrips) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are skipped because a lone high surrogate encodes to nothing, as the table above
    // shows, so it cannot round-trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    const std::wstring wide(1, static_cast<wchar_t>(cp));
    const std::string utf8 = WideToUtf8(wide);
    // Expected lengths: below 0x80 takes one byte, below 0x800 two, below 0x10000 three, otherwise
    // four. For example, 0x20AC takes three bytes.
    ASSERT_EQ(utf8.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << cp;
    ASSERT_EQ(Utf8ToWide(utf8), wide) << cp;
  }
}

}  // namespace
