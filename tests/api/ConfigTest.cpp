/*
 * Tests the C-string API of Tarq::Config. Each test points a Config at a ConfigHandler, at a
 * ConfigMessageHandler or at no back end with setConfigHandler, or leaves it on its own private
 * store. It then reads one key through typeCString and every typed getter at once with Read, and
 * compares the results with ExpectReading. Setters return whether the stored value changed, copies
 * of a Config share one store, null keys or text are refused, and without a back end every call
 * fails or gives defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ConfigImplementation.h"
#include "tests/api/FakeLink.h"

namespace {

using Tarq::Config;
using Tarq::Interface;

// Copies the returned text and then hands the pointer back to Interface::deleteCString, so no test
// keeps or frees a string from getStringCString itself.
std::string Text(const char* text) {
  EXPECT_NE(text, nullptr);
  std::string s(text);
  Interface::deleteCString(text);
  return s;
}

// What every getter and typeCString say about one stored value.
struct Reading {
  int type;
  bool asBool;
  int32_t asInt;
  float asFloat;
  std::string asString;
};

// A braced initializer evaluates left to right, so the getters run in the order of Reading's
// fields, with the string read last.
Reading Read(const Config& config, const char* key) {
  return {config.typeCString(key), config.getBoolCString(key), config.getInt32CString(key), config.getFloatCString(key),
          Text(config.getStringCString(key))};
}

void ExpectReading(const Reading& got, const Reading& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.asBool, want.asBool);
  EXPECT_EQ(got.asInt, want.asInt);
  EXPECT_FLOAT_EQ(got.asFloat, want.asFloat);
  EXPECT_EQ(got.asString, want.asString);
}

// The table shows the type codes: 0 for absent, list or unrecognised kinds, 1 bool, 2 any integer
// width, 6 float or double, 8 text. A list reads as its first element. A float stored straight
// into the handler gives no text, while a double gives "2.5".
TEST(ConfigTest, TypedReadsOfStoredValues) {
  using List = Value::List;
  struct Case {
    const char* name;
    Value stored;  // null: the key is absent
    Reading want;
  };
  const std::vector<Case> cases = {
      {"absent", Value(nullptr), {0, false, 0, 0.0f, ""}},
      {"bool", Value(true), {1, true, 1, 1.0f, "true"}},
      {"int", Value(5), {2, true, 5, 5.0f, "5"}},
      {"unsigned", Value(7u), {2, true, 7, 7.0f, "7"}},
      {"64-bit", Value(-9LL), {2, true, -9, -9.0f, "-9"}},
      {"double", Value(2.5), {6, true, 2, 2.5f, "2.5"}},
      {"float: no plain text", Value(0.5f), {6, true, 0, 0.5f, ""}},
      {"numeric text", Value("42"), {8, true, 42, 42.0f, "42"}},
      {"text false", Value("false"), {8, false, 0, 0.0f, "false"}},
      {"list: the first element", Value(List{Value(3), Value("x")}), {0, true, 3, 3.0f, "3"}},
      {"empty list: the defaults", Value(List{}), {0, false, 0, 0.0f, ""}},
      {"long double: no type", Value(1.5L), {0, true, 1, 1.5f, "1.5"}},
      {"object: no type", Value(Value::Map{{"a", Value(1)}}), {0, true, 0, 0.0f, "{a:1}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    Tarq::ConfigHandler store;
    // A null value stands for an absent key, so nothing is stored and every getter returns its
    // default.
    if (!c.stored.IsNull())
      store.SetValue("k", c.stored);
    Tarq::setConfigHandler(config, &store);
    ExpectReading(Read(config, "k"), c.want);
  }
}

TEST(ConfigTest, SettersOnAPrivateStore) {
  Config config;
  // A default-constructed Config has a private store. Setting a to 5 twice returns true, then
  // false, because the second call changes nothing.
  EXPECT_TRUE(config.setInt32CString("a", 5));
  EXPECT_FALSE(config.setInt32CString("a", 5));
  ExpectReading(Read(config, "a"), {2, true, 5, 5.0f, "5"});

  EXPECT_TRUE(config.setFloatCString("f", 0.5f));
  // Set through setFloatCString, 0.5f does read back as text, unlike the float stored directly in
  // the table above.
  ExpectReading(Read(config, "f"), {6, true, 0, 0.5f, "0.5"});

  EXPECT_TRUE(config.setBoolCString("b", true));
  EXPECT_TRUE(config.setBoolCString("b", false));
  ExpectReading(Read(config, "b"), {1, false, 0, 0.0f, "false"});

  EXPECT_TRUE(config.setStringCString("s", "hello"));
  ExpectReading(Read(config, "s"), {8, true, 0, 0.0f, "hello"});
  EXPECT_TRUE(config.setStringCString("s", ""));
  // Empty text reads as false, while "hello" reads as true; both read as 0 for the numeric
  // getters.
  ExpectReading(Read(config, "s"), {8, false, 0, 0.0f, ""});

  // Equal JSON text counts as unchanged, whatever the kind.
  EXPECT_FALSE(config.setFloatCString("a", 5.0f));
  // The kind stays integer because the refused float set stored nothing.
  EXPECT_EQ(config.typeCString("a"), 2);
  EXPECT_TRUE(config.save());

  // Copies share one store.
  Config copy = config;
  EXPECT_TRUE(copy.setInt32CString("a", 6));
  EXPECT_EQ(config.getInt32CString("a"), 6);
  // A newly constructed Config has its own store, so a is absent there.
  EXPECT_EQ(Config().typeCString("a"), 0);
}

TEST(ConfigTest, NullTextIsRefused) {
  Config config;
  ASSERT_TRUE(config.setStringCString("s", "kept"));
  EXPECT_FALSE(config.setStringCString("s", nullptr));
  EXPECT_FALSE(config.setStringCString(nullptr, "x"));
  EXPECT_FALSE(config.setBoolCString(nullptr, true));
  EXPECT_FALSE(config.setInt32CString(nullptr, 1));
  EXPECT_FALSE(config.setFloatCString(nullptr, 1));
  // A null key reads like an absent one.
  ExpectReading(Read(config, nullptr), {0, false, 0, 0.0f, ""});
  // The refused calls left the earlier value in place.
  EXPECT_EQ(Text(config.getStringCString("s")), "kept");
}

TEST(ConfigTest, WithoutABackEndEverythingFails) {
  Config config;
  // A null handler makes every setter and save return false, and every read give its default.
  Tarq::setConfigHandler(config, nullptr);
  EXPECT_FALSE(config.setInt32CString("a", 1));
  EXPECT_FALSE(config.save());
  ExpectReading(Read(config, "a"), {0, false, 0, 0.0f, ""});
}

// The link's configuration: a handle pointed at the link's handler.
TEST(ConfigTest, GestureKeysThroughTheLinksHandler) {
  const char* const key = "Gesture.Circle.MinRadius";
  tarq_test::FakeLink link;
  Tarq::ConfigMessageHandler handler;
  handler.SetLink(&link);
  // The default answers reads until a value is set.
  handler.SetDefault(key, Value(5.0));
  Config config;
  Tarq::setConfigHandler(config, &handler);

  EXPECT_FLOAT_EQ(config.getFloatCString(key), 5.0f);
  EXPECT_TRUE(config.setFloatCString(key, 6.5f));
  EXPECT_FLOAT_EQ(config.getFloatCString(key), 6.5f);
  // save succeeds only after SetLoaded. The service's 10.0, applied afterwards, does not replace
  // the 6.5 set locally.
  EXPECT_FALSE(config.save());  // the service's settings were not read yet

  handler.SetLoaded(true);
  handler.ApplyServiceSettings({{key, Value(10.0)}});
  EXPECT_FLOAT_EQ(config.getFloatCString(key), 6.5f);
  EXPECT_TRUE(config.save());
}

}  // namespace
