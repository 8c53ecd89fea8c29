/*
 * Tests Value as a data holder: which kind each constructor stores, exact-type access through Get,
 * deep copies and swap, the lossy To* conversions, plain text output, equality, and concurrent
 * reads. Rows pair a value with its expected result. KindTests turns the eleven Is* queries into a
 * vector indexed by the Test enum, so one loop checks that exactly the expected query is true.
 * Conversions are checked for truncation, saturation and keeping the low bits by source kind, and
 * text conversions are checked under a global comma locale. The last test reads one shared Value
 * from four threads and compares every output with what the main thread produced first.
 */
#include "support/Value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommaLocale.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The eleven kind tests, in a fixed order, so that a row can say which one (if any) is true.
enum Test {
  kIsBool,
  kIsInt32,
  kIsUInt32,
  kIsInt64,
  kIsUInt64,
  kIsFloat,
  kIsDouble,
  kIsLongDouble,
  kIsString,
  kIsVector,
  kIsMap,
  // Marks rows where no kind query is true; it also equals the number of queries.
  kNone
};

// The order must match the Test enum, since rows index the result by it.
std::vector<bool> KindTests(const Value& v) {
  return {v.IsBool(),   v.IsInt32(),      v.IsUInt32(), v.IsInt64(),  v.IsUInt64(), v.IsFloat(),
          v.IsDouble(), v.IsLongDouble(), v.IsString(), v.IsVector(), v.IsMap()};
}

struct KindRow {
  const char* what;
  Value value;
  Value::Kind kind;
  Test test;
  // Expected IsNull: true only for the null pointers (nullptr, a null void* and a null C string),
  // never for the empty Value.
  bool null;
};

// The rows expect short to become Int32, long and int64_t to become Int64, and unsigned long and
// uint64_t to become UInt64. A non-null char* becomes a string and a null one a null pointer. An
// object has kind Other, yet IsMap is true.
TEST(ValueKinds, EachConstructorHoldsExactlyItsKind) {
  int dummy = 0;
  char text[] = "mutable";
  const KindRow rows[] = {
      {"empty", Value(), Value::Other, kNone, false},
      {"nullptr", Value(nullptr), Value::Other, kNone, true},
      {"null void*", Value(static_cast<void*>(nullptr)), Value::Other, kNone, true},
      {"non-null pointer", Value(static_cast<void*>(&dummy)), Value::Other, kNone, false},
      {"bool", Value(true), Value::Bool, kIsBool, false},
      {"int", Value(-7), Value::Int32, kIsInt32, false},
      {"short promotes to int", Value(static_cast<short>(3)), Value::Int32, kIsInt32, false},
      {"unsigned int", Value(7u), Value::UInt32, kIsUInt32, false},
      {"long", Value(7L), Value::Int64, kIsInt64, false},
      {"int64_t", Value(std::int64_t{-1}), Value::Int64, kIsInt64, false},
      {"long long", Value(7LL), Value::Int64, kIsInt64, false},
      {"unsigned long", Value(7UL), Value::UInt64, kIsUInt64, false},
      {"uint64_t", Value(std::uint64_t{1}), Value::UInt64, kIsUInt64, false},
      {"unsigned long long", Value(7ULL), Value::UInt64, kIsUInt64, false},
      {"float", Value(1.5f), Value::Float, kIsFloat, false},
      {"double", Value(1.5), Value::Double, kIsDouble, false},
      {"long double", Value(1.5L), Value::LongDouble, kIsLongDouble, false},
      {"string literal", Value("abc"), Value::String, kIsString, false},
      {"char*", Value(text), Value::String, kIsString, false},
      {"null C string", Value(static_cast<const char*>(nullptr)), Value::Other, kNone, true},
      {"std::string", Value(std::string("x\0y", 3)), Value::String, kIsString, false},
      {"list", Value(Value::List{}), Value::Vector, kIsVector, false},
      {"object", Value(Value::Map{}), Value::Other, kIsMap, false},
  };
  for (const KindRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.value.GetKind(), row.kind);
    EXPECT_EQ(row.value.IsNull(), row.null);
    const std::vector<bool> tests = KindTests(row.value);
    // t runs over every query index below kNone, so a kNone row requires all eleven to be false.
    for (int t = 0; t < kNone; ++t) {
      EXPECT_EQ(tests[t], t == row.test) << "kind test " << t;
    }
  }
}

TEST(ValueKinds, KindNumberingIsFixed) {
  // The enumerators are pinned to these numbers; reordering the Kind enum makes this test fail.
  EXPECT_EQ(Value::Other, 0);
  EXPECT_EQ(Value::Bool, 1);
  EXPECT_EQ(Value::Int32, 2);
  EXPECT_EQ(Value::UInt32, 3);
  EXPECT_EQ(Value::Int64, 4);
  EXPECT_EQ(Value::UInt64, 5);
  EXPECT_EQ(Value::Float, 6);
  EXPECT_EQ(Value::Double, 7);
  EXPECT_EQ(Value::LongDouble, 8);
  EXPECT_EQ(Value::String, 9);
  EXPECT_EQ(Value::Vector, 10);
}

// Get<T> gives a pointer only when T is exactly the held type and null otherwise; on a non-const
// Value that pointer can modify the content, as the append shows.
TEST(ValueAccess, GetGivesOnlyTheExactHeldType) {
  const Value f(2.5f);
  ASSERT_NE(f.Get<float>(), nullptr);
  EXPECT_EQ(*f.Get<float>(), 2.5f);
  EXPECT_EQ(f.Get<double>(), nullptr);  // no conversion through Get

  const Value l(std::int64_t{-5});
  // Get<long long> finds a value built from int64_t, while Get<int> does not.
  ASSERT_NE(l.Get<long long>(), nullptr);
  EXPECT_EQ(*l.Get<long long>(), -5);
  EXPECT_EQ(l.Get<int>(), nullptr);

  const Value u(std::uint64_t{1} << 40);
  ASSERT_NE(u.Get<unsigned long long>(), nullptr);
  EXPECT_EQ(*u.Get<unsigned long long>(), 1ULL << 40);

  Value s("text");
  ASSERT_NE(s.Get<std::string>(), nullptr);
  s.Get<std::string>()->append("!");
  EXPECT_EQ(s.ToString(), "text!");

  // The empty Value holds no void*, while Value(nullptr) holds a void* that is null.
  EXPECT_EQ(Value().Get<void*>(), nullptr);
  ASSERT_NE(Value(nullptr).Get<void*>(), nullptr);
  EXPECT_EQ(*Value(nullptr).Get<void*>(), nullptr);
}

TEST(ValueAccess, CopiesAreDeepAndSwapExchangesContent) {
  Value original(Value::List{Value(1), Value(Value::Map{{"k", Value("v")}})});
  // Changing a member reached through the copy must leave the original alone, so copies share no
  // nested storage.
  Value copy = original;
  (*copy.Get<Value::List>())[1].Get<Value::Map>()->at("k") = Value("changed");
  EXPECT_EQ(original.ToString(), "[1,{k:v}]");
  EXPECT_EQ(copy.ToString(), "[1,{k:changed}]");

  Value a(1);
  Value b("two");
  swap(a, b);
  EXPECT_TRUE(a.IsString());
  EXPECT_TRUE(b.IsInt32());

  a = 3.5;  // assignment from a held kind replaces the content
  EXPECT_TRUE(a.IsDouble());
  a = "x";
  EXPECT_TRUE(a.IsString());
}

template <class T>
struct ConvRow {
  const char* what;
  Value value;
  T expected;
};

// Numbers are true when nonzero, and NaN is true. Strings are false only when empty, "0" or
// exactly "false", so other case, padding and other spellings of zero are true. Null is false; the
// empty Value, containers and pointers are true.
TEST(ValueConversions, ToBool) {
  int dummy = 0;
  const ConvRow<bool> rows[] = {
      {"true", Value(true), true},
      {"false", Value(false), false},
      {"int 0", Value(0), false},
      {"int -3", Value(-3), true},
      {"double 0", Value(0.0), false},
      {"double NaN", Value(kNaN), true},
      {"empty string", Value(""), false},
      {"string 0", Value("0"), false},
      {"string false", Value("false"), false},
      {"string False", Value("False"), true},
      {"string FALSE", Value("FALSE"), true},
      {"string 00", Value("00"), true},
      {"string 0.0", Value("0.0"), true},
      {"string ' 0'", Value(" 0"), true},
      {"string no", Value("no"), true},
      {"string 1", Value("1"), true},
      {"long long 0", Value(0LL), false},
      {"unsigned 2", Value(2u), true},
      {"unsigned long long 0", Value(0ULL), false},
      {"long double 0", Value(0.0L), false},
      {"float 0.5", Value(0.5f), true},
      {"float 0", Value(0.0f), false},
      {"null", Value(nullptr), false},
      {"empty", Value(), true},
      {"empty list", Value(Value::List{}), true},
      {"empty object", Value(Value::Map{}), true},
      {"non-null pointer", Value(static_cast<void*>(&dummy)), true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value.ToBool(), row.expected) << row.what;
  }
}

// Floating values truncate toward zero and clamp to the int range, with NaN giving 0. Strings
// parse a leading integer after blanks and clamp. Wider or unsigned integers keep their low 32
// bits: 4294967297 gives 1, and 0x1'8000'0000 gives INT_MIN. Containers, null and the empty Value
// give 0.
TEST(ValueConversions, ToInt32SaturatesFloatingValues) {
  const ConvRow<int> rows[] = {
      {"int", Value(-17), -17},
      {"double -2.9 truncates", Value(-2.9), -2},
      {"double 2.9 truncates", Value(2.9), 2},
      {"double 1e12 saturates", Value(1e12), INT_MAX},
      {"double -1e12 saturates", Value(-1e12), INT_MIN},
      {"double just above the range", Value(2147483648.0), INT_MAX},
      {"double at the top", Value(2147483647.9), INT_MAX},
      {"double at the bottom", Value(-2147483648.9), INT_MIN},
      {"double NaN", Value(kNaN), 0},
      {"double infinity", Value(kInf), INT_MAX},
      {"double -infinity", Value(-kInf), INT_MIN},
      {"float", Value(-3.75f), -3},
      {"float 1e20", Value(1e20f), INT_MAX},
      {"float NaN", Value(std::numeric_limits<float>::quiet_NaN()), 0},
      {"string ' 42abc'", Value(" 42abc"), 42},
      {"string '-8'", Value("-8"), -8},
      {"string '+8'", Value("+8"), 8},
      {"string abc", Value("abc"), 0},
      {"empty string", Value(""), 0},
      {"string beyond the range", Value("99999999999"), INT_MAX},
      {"bool true", Value(true), 1},
      {"bool false", Value(false), 0},
      {"long long low bits", Value(4294967297LL), 1},
      {"long long -1", Value(-1LL), -1},
      {"unsigned above INT_MAX", Value(4294967295u), -1},
      {"unsigned long long low bits", Value(0x1'8000'0000ULL), INT_MIN},
      {"long double", Value(-2.9L), -2},
      {"long double beyond double", Value(1e4000L), INT_MAX},
      {"long double NaN", Value(std::numeric_limits<long double>::quiet_NaN()), 0},
      {"null", Value(nullptr), 0},
      {"empty", Value(), 0},
      {"list", Value(Value::List{Value(5)}), 0},
      {"object", Value(Value::Map{}), 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value.ToInt32(), row.expected) << row.what;
  }
}

// The same rules toward unsigned: negative floating values clamp to 0, but a negative int keeps
// its bits, so -1 gives 4294967295.
TEST(ValueConversions, ToUInt32SaturatesFloatingValues) {
  const ConvRow<unsigned> rows[] = {
      {"int -1 keeps its bits", Value(-1), 4294967295u},
      {"int 5", Value(5), 5u},
      {"double -3.5 saturates at 0", Value(-3.5), 0u},
      {"double -0.5 truncates to 0", Value(-0.5), 0u},
      {"double 3.99", Value(3.99), 3u},
      {"double 1e12 saturates", Value(1e12), 4294967295u},
      {"double 4294967296", Value(4294967296.0), 4294967295u},
      {"double NaN", Value(kNaN), 0u},
      {"float -1", Value(-1.0f), 0u},
      {"string 77", Value("77"), 77u},
      {"string x", Value("x"), 0u},
      {"bool", Value(true), 1u},
      {"long long low bits", Value(0x1'0000'0005LL), 5u},
      {"unsigned", Value(4000000000u), 4000000000u},
      {"unsigned long long low bits", Value(0xFFFF'FFFF'FFFF'FFFFULL), 4294967295u},
      {"long double", Value(12.9L), 12u},
      {"null", Value(nullptr), 0u},
      {"list", Value(Value::List{}), 0u},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value.ToUInt32(), row.expected) << row.what;
  }
}

TEST(ValueConversions, ToFloatAndToDouble) {
  // Conversion rounds to nearest: a double just above FLT_MAX rounds down to it, 1e300 becomes
  // infinity, and 4294967295u, which has no exact float, becomes 2^32.
  const ConvRow<float> floats[] = {
      {"int", Value(-3), -3.0f},
      {"double", Value(0.1), 0.1f},
      {"double beyond float rounds to infinity", Value(1e300), std::numeric_limits<float>::infinity()},
      {"double just beyond the largest float rounds down", Value(static_cast<double>(FLT_MAX) * (1 + 1e-9)), FLT_MAX},
      {"double -1e300", Value(-1e300), -std::numeric_limits<float>::infinity()},
      {"float", Value(2.5f), 2.5f},
      {"string", Value(" 1.25xyz"), 1.25f},
      {"string nothing", Value("nothing"), 0.0f},
      {"bool", Value(true), 1.0f},
      {"long long", Value(-5LL), -5.0f},
      {"unsigned", Value(4294967295u), 4294967296.0f},
      {"unsigned long long", Value(1ULL << 63), 9223372036854775808.0f},
      {"long double", Value(0.5L), 0.5f},
      {"null", Value(nullptr), 0.0f},
      {"empty", Value(), 0.0f},
  };
  for (const auto& row : floats) {
    EXPECT_EQ(row.value.ToFloat(), row.expected) << row.what;
  }
  // Checked on its own line, since NaN never compares equal.
  EXPECT_TRUE(std::isnan(Value(kNaN).ToFloat()));

  // A float widens exactly, so 0.1f gives the double nearest that float rather than 0.1; a long
  // double beyond the double range gives infinity.
  const ConvRow<double> doubles[] = {
      {"int", Value(-3), -3.0},
      {"double", Value(0.1), 0.1},
      {"float widens", Value(0.1f), static_cast<double>(0.1f)},
      {"string", Value("2.5e3"), 2500.0},
      {"string nothing", Value("x"), 0.0},
      {"bool", Value(false), 0.0},
      {"long long", Value(1LL << 53), 9007199254740992.0},
      {"unsigned", Value(7u), 7.0},
      {"unsigned long long", Value(1ULL << 63), 9223372036854775808.0},
      {"long double", Value(0.1L), 0.1},
      {"long double beyond double", Value(1e4000L), kInf},
      {"null", Value(nullptr), 0.0},
      {"list", Value(Value::List{Value(1.0)}), 0.0},
  };
  for (const auto& row : doubles) {
    EXPECT_EQ(row.value.ToDouble(), row.expected) << row.what;
  }
}

// The plain form has no quotes or escapes: strings are written raw, zero bytes included, and
// doubles get six significant digits, so 1234567.0 becomes 1.23457e+06. A double NaN writes null
// but a long double NaN writes nan. A float, the empty Value and a pointer write nothing, which
// leaves an empty slot in a list such as [1,,3]. Objects list their members in key order as
// key:value.
TEST(ValueConversions, ToStringPlainForm) {
  int dummy = 0;
  const ConvRow<std::string> rows[] = {
      {"string with a zero byte", Value(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"int", Value(-42), "-42"},
      {"long long", Value(-9000000000LL), "-9000000000"},
      {"double 0.1", Value(0.1), "0.1"},
      {"double 1234567", Value(1234567.0), "1.23457e+06"},
      {"double NaN", Value(kNaN), "null"},
      {"double infinity", Value(kInf), "inf"},
      {"bool", Value(false), "false"},
      {"null", Value(nullptr), "null"},
      {"unsigned", Value(4000000000u), "4000000000"},
      {"unsigned long long", Value(18446744073709551615ULL), "18446744073709551615"},
      {"long double", Value(2.5L), "2.5"},
      {"long double NaN", Value(std::numeric_limits<long double>::quiet_NaN()), "nan"},
      {"float has no text form", Value(2.5f), ""},
      {"empty", Value(), ""},
      {"non-null pointer", Value(static_cast<void*>(&dummy)), ""},
      {"list with a float in it", Value(Value::List{Value(1), Value(2.5f), Value(3)}), "[1,,3]"},
      {"empty list", Value(Value::List{}), "[]"},
      {"object in key order without quotes", Value(Value::Map{{"b", Value(true)}, {"a", Value("x y")}}),
       "{a:x y,b:true}"},
      {"nested", Value(Value::List{Value(Value::List{Value(nullptr)}), Value(Value::Map{})}), "[[null],{}]"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.value.ToString(), row.expected) << row.what;
  }
}

TEST(ValueConversions, TextUsesTheClassicLocaleWhateverTheGlobalOne) {
  // Under a global comma locale, text output keeps the dot and adds no grouping, and parsing stops
  // at the dot: "1.234" gives 1, not 1234.
  tarq_test::ScopedGlobalCommaLocale comma;
  EXPECT_EQ(Value(1.5).ToString(), "1.5");
  EXPECT_EQ(Value(1234567).ToString(), "1234567");
  EXPECT_EQ(Value(1.5L).ToString(), "1.5");
  EXPECT_EQ(Value("1.234").ToInt32(), 1);  // no digit grouping
  EXPECT_EQ(Value("2.75").ToFloat(), 2.75f);
  EXPECT_EQ(Value("2.75").ToDouble(), 2.75);
  EXPECT_EQ(Value("1.000").ToUInt32(), 1u);
}

// Values are equal only with the same kind and then equal content, so 3 and 3LL differ. The rows
// expect NaN to equal NaN, 0.0 to equal -0.0, and pointers to compare by address. Each row is
// checked both ways round and through !=.
TEST(ValueEquality, ComparesKindAndContentStructurally) {
  int a = 0;
  int b = 0;
  struct Pair {
    const char* what;
    Value left;
    Value right;
    bool equal;
  };
  const Pair rows[] = {
      {"empty and empty", Value(), Value(), true},
      {"empty and null", Value(), Value(nullptr), false},
      {"null and null", Value(nullptr), Value(static_cast<void*>(nullptr)), true},
      {"same pointer", Value(static_cast<void*>(&a)), Value(static_cast<void*>(&a)), true},
      {"other pointer", Value(static_cast<void*>(&a)), Value(static_cast<void*>(&b)), false},
      {"int and int", Value(3), Value(3), true},
      {"int and long long of the same number", Value(3), Value(3LL), false},
      {"int and unsigned", Value(3), Value(3u), false},
      {"float and double", Value(0.5f), Value(0.5), false},
      {"double and long double", Value(0.5), Value(0.5L), false},
      {"double NaN equals itself", Value(kNaN), Value(kNaN), true},
      {"long double NaN", Value(std::numeric_limits<long double>::quiet_NaN()),
       Value(std::numeric_limits<long double>::quiet_NaN()), true},
      {"NaN and number", Value(kNaN), Value(0.0), false},
      {"zero and negative zero", Value(0.0), Value(-0.0), true},
      {"strings", Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), false},
      {"string and text", Value("abc"), Value(std::string("abc")), true},
      {"lists", Value(Value::List{Value(1), Value("x")}), Value(Value::List{Value(1), Value("x")}), true},
      {"lists of different length", Value(Value::List{Value(1)}), Value(Value::List{Value(1), Value(1)}), false},
      {"lists differing deep inside", Value(Value::List{Value(Value::List{Value(1)})}),
       Value(Value::List{Value(Value::List{Value(2)})}), false},
      {"objects", Value(Value::Map{{"a", Value(1)}}), Value(Value::Map{{"a", Value(1)}}), true},
      {"objects with other keys", Value(Value::Map{{"a", Value(1)}}), Value(Value::Map{{"b", Value(1)}}), false},
      {"objects with other values", Value(Value::Map{{"a", Value(1)}}), Value(Value::Map{{"a", Value(1u)}}), false},
      {"empty list and empty object", Value(Value::List{}), Value(Value::Map{}), false},
      // Both have the JSON text null, but they are different values.
      {"NaN and null", Value(kNaN), Value(nullptr), false},
  };
  for (const Pair& row : rows) {
    EXPECT_EQ(row.left == row.right, row.equal) << row.what;
    EXPECT_EQ(row.right == row.left, row.equal) << row.what;
    EXPECT_EQ(row.left != row.right, !row.equal) << row.what;
  }
}

}  // namespace

namespace {

// A Value is a plain value: any number of threads may read one at once. The writers also share
// no state between threads, the per-thread scratch stream for locale-independent numbers
// included.
TEST(ValueConcurrency, ConcurrentReadsOfOneValueAgree) {
  // Mixes a list, a map, double, string, unsigned, int and long double content, so several writer
  // paths run in each thread.
  const Value shared(Value::Map{
      {"list", Value(Value::List{Value(1.5), Value("s"), Value(7u)})}, {"n", Value(-3)}, {"x", Value(2.25L)}});
  // Reference outputs are taken on the main thread before any worker starts.
  const std::string json = shared.ToJSON(true, false);
  const std::string plain = shared.ToString();
  const std::string msgpack = shared.ToMsgPack();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each worker also streams through a comma-locale stream, which must still match the
    // classic-locale JSON, and copies the shared value and compares the copy with it.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::ostringstream comma;
        comma.imbue(tarq_test::CommaLocale());
        comma << shared;
        const Value copy = shared;
        if (shared.ToJSON(true, false) != json || shared.ToString() != plain || shared.ToMsgPack() != msgpack ||
            comma.str() != json || !(copy == shared)) {
          // An atomic counter gathers mismatches from all threads so they can be checked once
          // after join.
          ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
