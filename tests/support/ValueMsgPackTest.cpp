/*
 * Tests the MessagePack bytes that Value::ToMsgPack and WriteMsgPack produce. Expected output is
 * built byte by byte with Bytes, and both sides go through Hex before they are compared, so a
 * failure prints two rows of hex pairs instead of raw bytes. Tables cover the width chosen for
 * integers at each size boundary, the other scalar kinds, string and container headers around each
 * length boundary, the member order in objects, and which values write nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/Value.h"

namespace {

// Builds a byte string from ints; each is narrowed to char, so 0x80 and above keep their low eight
// bits.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes) {
    s += static_cast<char>(b);
  }
  return s;
}

// Spells each byte as two uppercase hex digits followed by a space; the cast to unsigned char
// keeps both the shift and the mask inside kHex's sixteen digits.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    out += ' ';
  }
  return out;
}

// One encoding case: a label, the value, and the exact bytes expected.
struct Row {
  const char* what;
  Value value;
  std::string bytes;
};

void Check(const Row& row) { EXPECT_EQ(Hex(row.value.ToMsgPack()), Hex(row.bytes)) << row.what; }

// The width follows the number, not the C++ type: long long 5 takes one byte like int 5, while int
// 128 needs three. Signed values never use the unsigned forms, so int 200 takes three bytes.
// Unsigned values never use the one-byte fixed form, so 5u takes two.
TEST(ValueMsgPack, IntegerWidthsAtEachBoundary) {
  const Row rows[] = {
      {"int 0", Value(0), Bytes({0x00})},
      {"int 127", Value(127), Bytes({0x7F})},
      {"int 128", Value(128), Bytes({0xD1, 0x00, 0x80})},
      {"int 200 (signed never uses unsigned forms)", Value(200), Bytes({0xD1, 0x00, 0xC8})},
      {"int -1", Value(-1), Bytes({0xFF})},
      {"int -32", Value(-32), Bytes({0xE0})},
      {"int -33", Value(-33), Bytes({0xD0, 0xDF})},
      {"int -128", Value(-128), Bytes({0xD0, 0x80})},
      {"int -129", Value(-129), Bytes({0xD1, 0xFF, 0x7F})},
      {"int 32767", Value(32767), Bytes({0xD1, 0x7F, 0xFF})},
      {"int -32768", Value(-32768), Bytes({0xD1, 0x80, 0x00})},
      {"int 32768", Value(32768), Bytes({0xD2, 0x00, 0x00, 0x80, 0x00})},
      {"int -32769", Value(-32769), Bytes({0xD2, 0xFF, 0xFF, 0x7F, 0xFF})},
      {"int 65536", Value(65536), Bytes({0xD2, 0x00, 0x01, 0x00, 0x00})},
      {"int max", Value(2147483647), Bytes({0xD2, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"int min", Value(-2147483647 - 1), Bytes({0xD2, 0x80, 0x00, 0x00, 0x00})},
      {"long long 5", Value(5LL), Bytes({0x05})},
      {"long long -100", Value(-100LL), Bytes({0xD0, 0x9C})},
      {"long long 2147483647", Value(2147483647LL), Bytes({0xD2, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"long long 2147483648", Value(2147483648LL), Bytes({0xD3, 0, 0, 0, 0, 0x80, 0, 0, 0})},
      {"long long 4294967296", Value(4294967296LL), Bytes({0xD3, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"long long -2147483649", Value(-2147483649LL), Bytes({0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"long long min", Value(std::numeric_limits<long long>::min()), Bytes({0xD3, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"unsigned 0", Value(0u), Bytes({0xCC, 0x00})},
      {"unsigned 5 (no fixed form)", Value(5u), Bytes({0xCC, 0x05})},
      {"unsigned 255", Value(255u), Bytes({0xCC, 0xFF})},
      {"unsigned 256", Value(256u), Bytes({0xCD, 0x01, 0x00})},
      {"unsigned 65535", Value(65535u), Bytes({0xCD, 0xFF, 0xFF})},
      {"unsigned 65536", Value(65536u), Bytes({0xCE, 0x00, 0x01, 0x00, 0x00})},
      {"unsigned max", Value(4294967295u), Bytes({0xCE, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"unsigned long long 255", Value(255ULL), Bytes({0xCC, 0xFF})},
      {"unsigned long long 65535", Value(65535ULL), Bytes({0xCD, 0xFF, 0xFF})},
      {"unsigned long long 4294967295", Value(4294967295ULL), Bytes({0xCE, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"unsigned long long 4294967296", Value(4294967296ULL), Bytes({0xCF, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"unsigned long long max", Value(18446744073709551615ULL),
       Bytes({0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

TEST(ValueMsgPack, OtherScalars) {
  // A float keeps its own form with a four-byte payload, and a long double is written as a double.
  // The zero-byte string shows that string lengths count every byte.
  const Row rows[] = {
      {"double 1.0", Value(1.0), Bytes({0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"double -2.5", Value(-2.5), Bytes({0xCB, 0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
      {"long double at double precision", Value(1.0L), Bytes({0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"long double beyond double", Value(1e4000L), Bytes({0xCB, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"float as float32", Value(1.0f), Bytes({0xCA, 0x3F, 0x80, 0x00, 0x00})},
      {"float -0.5", Value(-0.5f), Bytes({0xCA, 0xBF, 0x00, 0x00, 0x00})},
      {"false", Value(false), Bytes({0xC2})},
      {"true", Value(true), Bytes({0xC3})},
      {"null", Value(nullptr), Bytes({0xC0})},
      {"empty string", Value(""), Bytes({0xA0})},
      {"string with a zero byte", Value(std::string("a\0b", 3)), Bytes({0xA3, 'a', 0, 'b'})},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

// Header forms of strings, lists and objects on both sides of each size boundary.
TEST(ValueMsgPack, HeaderFormsAtEachSizeBoundary) {
  struct Boundary {
    std::size_t n;
    std::string stringHeader, listHeader, mapHeader;
  };
  // Boundaries: after 15, lists and maps leave their one-byte headers for three-byte ones; after
  // 31, strings do the same; after 65535, every header takes five bytes.
  const Boundary rows[] = {
      {0, Bytes({0xA0}), Bytes({0x90}), Bytes({0x80})},
      {15, Bytes({0xAF}), Bytes({0x9F}), Bytes({0x8F})},
      {16, Bytes({0xB0}), Bytes({0xDC, 0x00, 0x10}), Bytes({0xDE, 0x00, 0x10})},
      {31, Bytes({0xBF}), Bytes({0xDC, 0x00, 0x1F}), Bytes({0xDE, 0x00, 0x1F})},
      {32, Bytes({0xDA, 0x00, 0x20}), Bytes({0xDC, 0x00, 0x20}), Bytes({0xDE, 0x00, 0x20})},
      {65535, Bytes({0xDA, 0xFF, 0xFF}), Bytes({0xDC, 0xFF, 0xFF}), Bytes({0xDE, 0xFF, 0xFF})},
      {65536, Bytes({0xDB, 0x00, 0x01, 0x00, 0x00}), Bytes({0xDD, 0x00, 0x01, 0x00, 0x00}),
       Bytes({0xDF, 0x00, 0x01, 0x00, 0x00})},
  };
  for (const Boundary& row : rows) {
    SCOPED_TRACE(row.n);
    const std::string text(row.n, 'x');
    EXPECT_EQ(Hex(Value(text).ToMsgPack()), Hex(row.stringHeader + text));

    // n copies of true, each of which encodes as one byte.
    const Value list(Value::List(row.n, Value(true)));
    EXPECT_EQ(Hex(list.ToMsgPack()), Hex(row.listHeader + std::string(row.n, '\xC3')));

    // Keys are zero-padded six-digit indices; each member is a one-byte header for a six-byte
    // string, then the key, then a one-byte null.
    Value::Map map;
    std::string body;
    for (std::size_t i = 0; i < row.n; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "%06zu", i);  // six-byte keys keep key order = index order
      map.emplace(key, Value(nullptr));
      body += Bytes({0xA6}) + key + Bytes({0xC0});
    }
    EXPECT_EQ(Hex(Value(std::move(map)).ToMsgPack()), Hex(row.mapHeader + body));
  }
}

// Object members come out sorted by key whatever order they were given in. Empty and pointer
// elements are written as nil, so the count in the header still matches the elements that follow.
TEST(ValueMsgPack, ContainersInKeyOrderWithAnElementForEveryAnnouncedSlot) {
  int dummy = 0;
  const Row rows[] = {
      {"object members in key order", Value(Value::Map{{"b", Value(1)}, {"a", Value(2)}}),
       Bytes({0x82, 0xA1, 'a', 0x02, 0xA1, 'b', 0x01})},
      {"nested", Value(Value::List{Value(Value::List{}), Value(Value::Map{{"k", Value("v")}})}),
       Bytes({0x92, 0x90, 0x81, 0xA1, 'k', 0xA1, 'v'})},
      {"float element as float32", Value(Value::List{Value(1), Value(2.0f), Value(3)}),
       Bytes({0x93, 0x01, 0xCA, 0x40, 0x00, 0x00, 0x00, 0x03})},
      {"empty and pointer elements as nil", Value(Value::List{Value(), Value(static_cast<void*>(&dummy)), Value(4)}),
       Bytes({0x93, 0xC0, 0xC0, 0x04})},
      {"empty member as nil", Value(Value::Map{{"e", Value()}}), Bytes({0x81, 0xA1, 'e', 0xC0})},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

TEST(ValueMsgPack, ReportsWhetherTheValuesOwnContentWasWritten) {
  int dummy = 0;
  // WriteMsgPack returns false only for the top-level empty and pointer Values here; the same
  // empty Value inside a list comes out as nil and the list reports true.
  const std::pair<Value, bool> rows[] = {
      {Value(), false},       {Value(static_cast<void*>(&dummy)), false}, {Value(1.5f), true},
      {Value(nullptr), true}, {Value(Value::List{Value()}), true},        {Value(Value::Map{}), true},
  };
  for (const auto& [value, wrote] : rows) {
    std::ostringstream os;
    EXPECT_EQ(value.WriteMsgPack(os), wrote) << value.ToJSON(false, false);
    // Ties the result to the stream: no bytes on false, some bytes on true.
    EXPECT_EQ(os.str().empty(), !wrote);
  }
}

}  // namespace
