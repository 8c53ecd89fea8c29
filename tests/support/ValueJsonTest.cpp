/*
 * Tests the JSON side of Value: how the writer lays out, escapes and formats numbers, and which
 * grammar the stream reader accepts, how it fails and how deep it nests. Most tests are tables of
 * a value and its expected text, and SCOPED_TRACE or a streamed label names the failing row. The
 * Read helper streams text into a target preset to the string "marker", so a failed read is told
 * apart from one that stored a result, and it captures what the reader left unread.
 * StrictJson::IsValid checks that written text is valid JSON. The round-trip test joins writer and
 * reader by reading every layout back to an equal value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "support/Value.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/StrictJson.h"

namespace {

using tarq_test::StrictJson;

// Non-finite doubles, which the writer must turn into null because JSON has no number form for
// them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Shorthands that wrap an initializer list in Value::Map or Value::List, so nested test values
// read like the JSON they are compared with.
Value Obj(std::initializer_list<std::pair<const std::string, Value>> members) { return Value(Value::Map(members)); }
Value Arr(std::initializer_list<Value> items) { return Value(Value::List(items)); }

// ----- writer -------------------------------------------------------------------------------

TEST(ValueJSONWrite, LayoutExamples) {
  // A nested object holding a list and an inner object, written once in the pretty layout and once
  // in the compact one.
  const Value v = Obj({{"a", Arr({Value(1), Value(2)})}, {"b", Obj({{"c", Value(true)}})}});
  // The second ToJSON argument selects the pretty layout: one element per line, two spaces per
  // depth, and the closing bracket back at the parent's depth.
  EXPECT_EQ(v.ToJSON(false, true),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(v.ToJSON(false, false), R"({"a":[1,2],"b":{"c":true}})");
  // Empty containers still get the line break in pretty form, but the closing bracket follows at
  // once with no indented line.
  EXPECT_EQ(Arr({}).ToJSON(false, true), "[\n]");
  EXPECT_EQ(Obj({}).ToJSON(false, true), "{\n}");
  EXPECT_EQ(Arr({}).ToJSON(false, false), "[]");
  EXPECT_EQ(Obj({}).ToJSON(false, false), "{}");

  std::ostringstream os;
  // Write takes json, escapeSlash and a starting indent; with indent 2 even a scalar starts on a
  // new line indented two spaces.
  EXPECT_TRUE(Value(5).Write(os, true, false, 2));
  EXPECT_EQ(os.str(), "\n  5");  // an even top-level indent above 0 starts with a line break
}

// Any indent: an even one lays out at that depth (a line break first only when it is above 0, a
// negative one counting as its negation), an odd one is compact; the plain form has no layout and
// no escapes whatever the arguments say.
TEST(ValueJSONWrite, IndentAndPlainArguments) {
  // One Write call: its arguments and the exact text it must produce.
  struct Row {
    const char* what;
    Value value;
    bool json;
    bool escapeSlash;
    int indent;
    std::string text;
  };
  // Trace for -2: the list is laid out as at depth 2, with the element at four spaces and the
  // closing bracket at two, but without the leading line break that +4 gets. 3 and -1 are odd, so
  // both give the compact text.
  const Row rows[] = {
      {"negative even: no line break, depth kept", Arr({Value(1)}), true, false, -2, "[\n    1\n  ]"},
      {"negative even object", Obj({{"k", Obj({{"m", Value(1)}})}}), true, false, -4,
       "{\n      \"k\": {\n        \"m\": 1\n      }\n    }"},
      {"positive even", Arr({Value(1)}), true, false, 4, "\n    [\n      1\n    ]"},
      {"odd", Obj({{"k", Arr({Value(1), Value(2)})}}), true, false, 3, R"({"k":[1,2]})"},
      {"negative odd", Obj({{"k", Arr({Value(1), Value(2)})}}), true, false, -1, R"({"k":[1,2]})"},
      {"plain ignores indent and slash escaping", Obj({{"a/b", Arr({Value("c/d")})}}), false, true, 0, "{a/b:[c/d]}"},
  };
  for (const Row& row : rows) {
    // A fresh stream per row keeps earlier output out of the comparison.
    std::ostringstream os;
    EXPECT_TRUE(row.value.Write(os, row.json, row.escapeSlash, row.indent)) << row.what;
    EXPECT_EQ(os.str(), row.text) << row.what;
  }
}

// Compact output of each scalar kind and of string escaping; escapeSlash writes \/ and applies to
// object keys as well as to string values.
TEST(ValueJSONWrite, ScalarsAndEscapes) {
  struct Row {
    const char* what;
    Value value;
    bool escapeSlash;
    std::string json;
  };
  // Bytes of 0x80 and above and 0x7F pass through unchanged, so UTF-8 text is written as it is.
  // The double row shows the default six significant digits: 3.14159265 becomes 3.14159. Integers
  // of every width keep all their digits, down to INT_MIN and up to the largest unsigned long
  // long.
  const Row rows[] = {
      {"slash kept", Value("a/b"), false, R"("a/b")"},
      {"slash escaped", Value("a/b"), true, R"("a\/b")"},
      {"short escapes", Value("\b\t\n\f\r\"\\"), false, R"("\b\t\n\f\r\"\\")"},
      {"bytes of 0x80 and above pass", Value("\xC3\xA9\xFF"), false, "\"\xC3\xA9\xFF\""},
      {"delete passes", Value("\x7F"), false, "\"\x7F\""},
      {"double", Value(3.14159265), false, "3.14159"},
      {"double NaN", Value(kNaN), false, "null"},
      {"int", Value(-2147483647 - 1), false, "-2147483648"},
      {"long long", Value(-9000000000LL), false, "-9000000000"},
      {"unsigned", Value(4294967295u), false, "4294967295"},
      {"unsigned long long", Value(18446744073709551615ULL), false, "18446744073709551615"},
      {"long double", Value(0.25L), false, "0.25"},
      {"bool", Value(true), false, "true"},
      {"null", Value(nullptr), false, "null"},
      {"key escapes like strings", Obj({{"k/\"", Value(1)}}), true, R"({"k\/\"":1})"},
      {"nested compact", Arr({Arr({}), Obj({{"x", Arr({Value("y")})}})}), false, R"([[],{"x":["y"]}])"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.value.ToJSON(row.escapeSlash, false), row.json) << row.what;
  }
}

// The text stays valid JSON for every value: what has no JSON number or string form writes null,
// a float writes as the double it widens to, and no control byte reaches a string raw or cuts it.
TEST(ValueJSONWrite, OutputIsAlwaysValidJSON) {
  // Its address gives a non-null pointer Value, which has no JSON form.
  int dummy = 0;
  struct Row {
    const char* what;
    Value value;
    std::string json;
  };
  const Row rows[] = {
      {"float", Value(2.5f), "2.5"},
      {"float in a list", Arr({Value(1), Value(0.1f), Value(3)}), "[1,0.1,3]"},
      {"float member", Obj({{"f", Value(-1.5f)}}), R"({"f":-1.5})"},
      {"float NaN", Value(std::numeric_limits<float>::quiet_NaN()), "null"},
      {"zero byte inside", Value(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"other control bytes", Value("\x01\x1F\x0B"), R"("\u0001\u001f\u000b")"},
      {"control byte in a key", Obj({{std::string("\0", 1), Value(1)}}), R"({"\u0000":1})"},
      {"double infinity", Value(kInf), "null"},
      {"double -infinity", Value(-kInf), "null"},
      {"long double NaN", Value(std::numeric_limits<long double>::quiet_NaN()), "null"},
      {"long double infinity", Value(std::numeric_limits<long double>::infinity()), "null"},
      {"empty", Value(), "null"},
      {"non-null pointer", Value(static_cast<void*>(&dummy)), "null"},
      {"empty and pointer elements", Arr({Value(), Value(static_cast<void*>(&dummy))}), "[null,null]"},
      {"empty member", Obj({{"e", Value()}}), R"({"e":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the compact layout has a fixed expected text; the pretty one is checked for validity
    // alone.
    const std::string compact = row.value.ToJSON(true, false);
    EXPECT_EQ(compact, row.json);
    EXPECT_TRUE(StrictJson::IsValid(compact)) << compact;
    const std::string pretty = row.value.ToJSON(false, true);
    EXPECT_TRUE(StrictJson::IsValid(pretty)) << pretty;
  }
}

// Write's result tells whether the value itself produced output. The empty and pointer Values give
// false in both modes, and a float only in plain mode. Containers give true even when every
// element writes null.
TEST(ValueJSONWrite, ReportsWhetherTheValuesOwnContentWasWritten) {
  int dummy = 0;
  struct Row {
    const char* what;
    Value value;
    bool plain;
    bool json;
  };
  const Row rows[] = {
      {"int", Value(1), true, true},
      {"null", Value(nullptr), true, true},
      {"float", Value(1.0f), false, true},
      {"empty", Value(), false, false},
      {"non-null pointer", Value(static_cast<void*>(&dummy)), false, false},
      {"list of nothing", Arr({Value()}), true, true},
      {"object", Obj({}), true, true},
  };
  for (const Row& row : rows) {
    std::ostringstream os;
    // Indent 1 is odd, so both calls are compact; both outputs go to one stream because only the
    // return values are compared.
    EXPECT_EQ(row.value.Write(os, false, false, 1), row.plain) << row.what;
    EXPECT_EQ(row.value.Write(os, true, false, 1), row.json) << row.what;
  }
}

// operator<< writes compact JSON with slashes escaped and takes its precision from the stream: the
// default six digits give 3.14159, and setprecision(9) gives 3.14159265.
TEST(ValueJSONWrite, StreamInsertionIsCompactWithEscapedSlashInTheStreamsFormat) {
  const Value v = Obj({{"p", Value("a/b")}, {"x", Value(3.14159265)}});
  std::ostringstream os;
  os << v;
  EXPECT_EQ(os.str(), R"({"p":"a\/b","x":3.14159})");
  EXPECT_EQ(os.str(), v.ToJSON(true, false));

  std::ostringstream precise;
  precise << std::setprecision(9) << v;
  EXPECT_EQ(precise.str(), R"({"p":"a\/b","x":3.14159265})");
}

// Number text must not follow the locale: with tarq_test::CommaLocale imbued on the stream, and
// then with ScopedGlobalCommaLocale set globally, the output stays the classic-locale text.
TEST(ValueJSONWrite, NumbersUseTheClassicLocale) {
  const Value v = Arr({Value(1.5), Value(1234567), Value(0.5f), Value(2.5L)});
  std::ostringstream os;
  os.imbue(tarq_test::CommaLocale());
  os << v;
  EXPECT_EQ(os.str(), "[1.5,1234567,0.5,2.5]");

  tarq_test::ScopedGlobalCommaLocale comma;
  EXPECT_EQ(v.ToJSON(false, false), "[1.5,1234567,0.5,2.5]");
}

// ----- reader -------------------------------------------------------------------------------

// Reads text into a target that starts as a marker, so a failure shows the target unchanged.
struct ReadResult {
  // True when the extraction left failbit clear.
  bool ok;
  // The target after extraction; it still holds the marker string when the reader stored nothing.
  Value value;
  std::string rest;  // what the reader left in the stream
};

// Extracts one Value from text, then clears the stream state so getline can collect everything the
// reader left unread.
ReadResult Read(const std::string& text) {
  std::istringstream is(text);
  Value target("marker");
  is >> target;
  // ok must be taken here, before clear() wipes the failure state.
  ReadResult r{!is.fail(), target, {}};
  // Without this, a failed stream would make getline read nothing and hide where the reader
  // stopped.
  is.clear();
  // A zero-byte delimiter lets the rest span newlines and run to the end of the text.
  std::getline(is, r.rest, '\0');
  return r;
}

// Accepted input and the value it yields. The reader stops right after its value and skips only
// the four JSON blanks before it. Non-negative integers take the first kind that fits among int,
// unsigned and unsigned long long; negative ones take int, then long long.
TEST(ValueJSONRead, AcceptedTextAndResultingValues) {
  struct Row {
    std::string text;
    Value value;
    std::string rest;
  };
  // Examples: "012" reads as 0 and leaves "12", because a leading zero ends the number; "-0" is
  // the int 0; a fraction or exponent makes a double; out-of-range text stores the bound instead
  // of failing; raw control bytes inside strings are accepted; trailing, doubled or missing commas
  // in containers are tolerated; for a duplicate key the later member wins.
  const Row rows[] = {
      {" true ", Value(true), " "},
      {"false", Value(false), ""},
      {"null", Value(nullptr), ""},
      {"truex", Value(true), "x"},
      {"\t\n\f\r 1", Value(1), ""},
      {"2147483647", Value(2147483647), ""},
      {"2147483648", Value(2147483648u), ""},
      {"4294967295", Value(4294967295u), ""},
      {"4294967296", Value(4294967296ULL), ""},
      {"18446744073709551615", Value(18446744073709551615ULL), ""},
      {"-2147483648", Value(-2147483647 - 1), ""},
      {"-2147483649", Value(-2147483649LL), ""},
      {"-0", Value(0), ""},
      {"012", Value(0), "12"},
      {"1.0", Value(1.0), ""},
      {"1e0", Value(1.0), ""},
      {"-2.5E+2", Value(-250.0), ""},
      {"1.5e-3,", Value(0.0015), ","},
      {"7]", Value(7), "]"},
      // Beyond the range of the extracted type: the bound that the standard extraction stores.
      {"99999999999999999999", Value(18446744073709551615ULL), ""},
      {"-99999999999999999999", Value(std::numeric_limits<long long>::min()), ""},
      {"1e999", Value(std::numeric_limits<double>::max()), ""},
      {"-1e999", Value(-std::numeric_limits<double>::max()), ""},
      {"1e-400", Value(0.0), ""},
      {"4.9e-324", Value(std::numeric_limits<double>::denorm_min()), ""},
      {R"("")", Value(""), ""},
      {R"("a\/b\"\\\b\f\n\r\t")", Value("a/b\"\\\b\f\n\r\t"), ""},
      {R"("\u0041\u00e9\u20AC")", Value("A\xC3\xA9\xE2\x82\xAC"), ""},
      {R"("\ud83d\ude00")", Value("\xF0\x9F\x98\x80"), ""},
      {R"("\udc00")", Value("\xED\xB0\x80"), ""},  // a lone low surrogate is encoded as it is
      {R"("\u0000")", Value(std::string("\0", 1)), ""},
      {"\"raw\x01\xFF\tbytes\"", Value("raw\x01\xFF\tbytes"), ""},
      {"[1,2,]", Arr({Value(1), Value(2)}), ""},
      {"[1 2]", Arr({Value(1), Value(2)}), ""},
      {"[1,,2]", Arr({Value(1), Value(2)}), ""},
      {"[ ]", Arr({}), ""},
      {"[[],[[]]]", Arr({Arr({}), Arr({Arr({})})}), ""},
      {R"({"a":1,"a":2})", Obj({{"a", Value(2)}}), ""},
      {R"({ "b" : [true] , "a" : {} ,})", Obj({{"a", Obj({})}, {"b", Arr({Value(true)})}}), ""},
      {R"({"x":1 "y":2})", Obj({{"x", Value(1)}, {"y", Value(2)}}), ""},
      {"{}", Obj({}), ""},
      {"[1]x", Arr({Value(1)}), "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ReadResult r = Read(row.text);
    EXPECT_TRUE(r.ok);
    // Streaming the compact JSON of the value that was read makes a mismatch readable.
    EXPECT_EQ(r.value, row.value) << r.value.ToJSON(false, false);
    EXPECT_EQ(r.rest, row.rest);
  }
}

// Every malformed text must set failbit, and no partly read value may reach the target, so the
// marker must survive.
TEST(ValueJSONRead, ErrorsSetFailbitAndLeaveTheTargetUnchanged) {
  // Covers a lone high surrogate, or one followed by anything other than a low-surrogate escape; a
  // leading plus or dot; a fraction or exponent without digits; unquoted keys; a missing colon or
  // value; and a leading comma, which fails although trailing and doubled commas pass.
  const std::string rows[] = {
      "",
      "   ",
      "nul",
      "tru",
      "True",
      "nulL",
      "+1",
      ".5",
      "-",
      "-x",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "\v1",  // a vertical tab is not a blank
      "\"unterminated",
      R"("bad \x escape")",
      R"("\u12G4")",
      R"("\u12)",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\ud83d\n")",
      "[",
      "[1",
      "[1,",
      "[,1]",
      "[,]",
      "[x]",
      "{",
      "{,}",
      R"({,"a":1})",
      R"({"a" 1})",
      R"({"a":})",
      R"({a:1})",
      R"({"a":1)",
      R"({"a")",
      "]",
      "}",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    const ReadResult r = Read(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Value("marker"));
  }
}

// Wraps inner in depth brackets on each side; for example, Nested(2) is "[[1]]".
std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ValueJSONRead, NestingDepthIsLimited) {
  // A list nested exactly kMaxJSONDepth deep must read, and walking one single-element level at a
  // time must end at the 1.
  const ReadResult deepest = Read(Nested(Value::kMaxJSONDepth));
  EXPECT_TRUE(deepest.ok);
  const Value* v = &deepest.value;
  for (int i = 0; i < Value::kMaxJSONDepth; ++i) {
    ASSERT_TRUE(v->IsVector());
    ASSERT_EQ(v->Get<Value::List>()->size(), 1u);
    v = &v->Get<Value::List>()->front();
  }
  EXPECT_EQ(*v, Value(1));

  // One level beyond the limit fails for lists, and the object chain below fails the same way.
  EXPECT_FALSE(Read(Nested(Value::kMaxJSONDepth + 1)).ok);
  std::string objects;
  // The loop runs kMaxJSONDepth + 1 times, giving one object level over the limit, closed by as
  // many braces.
  for (int i = 0; i <= Value::kMaxJSONDepth; ++i) {
    objects += R"({"k":)";
  }
  EXPECT_FALSE(Read(objects + "1" + std::string(Value::kMaxJSONDepth + 1, '}')).ok);

  // Far deeper than any stack would survive without the limit.
  const ReadResult hostile = Read(std::string(1'000'000, '['));
  // A million unmatched brackets must end in failbit with the marker kept.
  EXPECT_FALSE(hostile.ok);
  EXPECT_EQ(hostile.value, Value("marker"));
}

TEST(ValueJSONRead, NumbersUseTheClassicLocale) {
  // Numbers must read the same under a comma locale set both globally and on the stream: "1.5"
  // stays one and a half, and the out-of-range 1e999 still stores the largest double.
  tarq_test::ScopedGlobalCommaLocale comma;
  std::istringstream is("[1.5, 1e999]");
  is.imbue(tarq_test::CommaLocale());
  Value v;
  is >> v;
  ASSERT_FALSE(is.fail());
  EXPECT_EQ(v, Arr({Value(1.5), Value(std::numeric_limits<double>::max())}));
}

TEST(ValueJSONRead, ReadsSeveralValuesFromOneStream) {
  // The reader consumes only its value and the blanks before it, so chained extractions read the
  // three values in order.
  std::istringstream is("1 [2] {\"a\":3}");
  Value a, b, c;
  is >> a >> b >> c;
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(a, Value(1));
  EXPECT_EQ(b, Arr({Value(2)}));
  EXPECT_EQ(c, Obj({{"a", Value(3)}}));
}

// ----- round trips --------------------------------------------------------------------------

TEST(ValueJSONRoundTrip, NestedListsAndObjectsReadBackEqual) {
  // Values covering each kind that has an exact JSON form: strings with a zero byte and with
  // control bytes, unsigned and 64-bit integers at their limits, and nested empty containers.
  const Value values[] = {
      Obj({{"a", Arr({Value(1), Value(2)})}, {"b", Obj({{"c", Value(true)}})}}),
      Arr({Value(nullptr), Value(false), Value("s/\"\\\n"), Value(-5), Value(3000000000u), Value(-9000000000LL),
           Value(18446744073709551615ULL), Value(0.5), Value(-1e-300)}),
      Obj({{"", Arr({})}, {"deep", Arr({Arr({Obj({{"x", Arr({Obj({})})}})})})}, {"z", Value("\xE2\x82\xAC")}}),
      Value(std::string("zero\0byte", 9) + " and \x01 control"),
      Arr({Obj({{"k1", Value(1)}, {"k2", Value(2)}}), Obj({})}),
  };
  // Every mix of layout and slash escaping must give valid JSON that reads back equal. Equality
  // also needs the reader to choose the kind the value held: 3000000000u reads back as unsigned,
  // and -9000000000LL as long long.
  for (const Value& v : values) {
    for (const bool pretty : {false, true}) {
      for (const bool escapeSlash : {false, true}) {
        const std::string text = v.ToJSON(escapeSlash, pretty);
        SCOPED_TRACE(text);
        EXPECT_TRUE(StrictJson::IsValid(text));
        const ReadResult r = Read(text);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, v);
      }
    }
  }
}

}  // namespace
