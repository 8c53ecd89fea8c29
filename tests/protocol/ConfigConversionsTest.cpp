/*
 * Checks the conversions between the generic Value type and the Tarq protobuf messages: one Value
 * to and from Message::Value, a string-keyed settings map to and from ConfigSettings, and a
 * settings map to and from AuthenticateRequest. Each test builds its input in memory, runs one
 * conversion and compares serialized bytes or Value equality. The tables pin down the rules these
 * conversions keep: which kinds have no wire form and are dropped, which field wins when several
 * are set, how numbers are coerced into handshake fields, and that a null output pointer makes a
 * call do nothing.
 */
#include "protocol/ConfigConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace {

using MessageValue = Tarq::Message::Value;
using Settings = std::map<std::string, Value>;

// Messages are compared by their serialized bytes, so a field explicitly set to its default
// differs from one left unset, which comparing field accessors could not show.
std::string Bytes(const google::protobuf::MessageLite& m) { return m.SerializeAsString(); }

// Builds an expected message from a lambda, so each table row can state its message in a single
// expression.
MessageValue Make(const std::function<void(MessageValue&)>& fill) {
  MessageValue m;
  fill(m);
  return m;
}

TEST(ValueToMessage, WritesTheFieldOfTheKind) {
  struct Case {
    std::string name;
    Value value;
    MessageValue expected;
  };
  // Each row pairs a Value kind with the one field it must set. A long double is narrowed into
  // double_value. Null, an empty Value, an empty list and a map all leave the message empty
  // because they have no wire form here.
  const std::vector<Case> cases = {
      {"bool", Value(true), Make([](auto& m) { m.set_bool_value(true); })},
      {"int32", Value(-5), Make([](auto& m) { m.set_int32_value(-5); })},
      {"uint32", Value(7u), Make([](auto& m) { m.set_uint32_value(7); })},
      {"int64", Value(-(1LL << 40)), Make([](auto& m) { m.set_int64_value(-(1LL << 40)); })},
      {"uint64", Value(~0ULL), Make([](auto& m) { m.set_uint64_value(~0ULL); })},
      {"float", Value(2.5f), Make([](auto& m) { m.set_float_value(2.5f); })},
      {"double", Value(0.1), Make([](auto& m) { m.set_double_value(0.1); })},
      {"long_double", Value(0.1L), Make([](auto& m) { m.set_double_value(0.1); })},
      {"string", Value("a"), Make([](auto& m) { m.set_string_value("a"); })},
      {"list", Value(Value::List{Value(1), Value(nullptr), Value("a")}), Make([](auto& m) {
         m.add_vector_value()->set_int32_value(1);
         // A null list element still adds an empty entry, which keeps the positions of later
         // elements; the reader drops such entries again (see list_drops_null_elements).
         m.add_vector_value();
         m.add_vector_value()->set_string_value("a");
       })},
      {"empty_list", Value(Value::List{}), MessageValue()},
      {"null", Value(nullptr), MessageValue()},
      {"empty", Value(), MessageValue()},
      {"object", Value(Value::Map{{"k", Value(1)}}), MessageValue()},
  };
  // A fresh message for every row means the bytes show only what this one conversion wrote.
  for (const Case& c : cases) {
    MessageValue m;
    ValueToMessage(c.value, &m);
    EXPECT_EQ(Bytes(m), Bytes(c.expected)) << c.name;
  }
  // Writing into a message that already holds a field does not clear it: the int32 field is added
  // next to the existing double, so a caller reusing a message has to clear it itself if only one
  // field should be present.
  MessageValue kept;
  kept.set_double_value(3.0);
  ValueToMessage(Value(4), &kept);
  EXPECT_EQ(kept.double_value(), 3.0);
  EXPECT_EQ(kept.int32_value(), 4);
  ValueToMessage(Value(4), nullptr);  // does nothing
}

TEST(ValueFromMessage, FirstPresentFieldInReadOrderDecides) {
  struct Case {
    std::string name;
    MessageValue message;
    Value expected;
  };
  // Several rows set two fields, the later-read one first, to show which field the reader picks.
  // Together they show bool before double, int64 before uint32 before uint64 before string before
  // float before double, and any scalar before the list. A float field comes back as a double
  // holding the float's exact value, which is why the expected value casts 0.1f rather than
  // writing 0.1.
  const std::vector<Case> cases = {
      {"int32", Make([](auto& m) { m.set_int32_value(-5); }), Value(-5)},
      {"float_widens_to_double", Make([](auto& m) { m.set_float_value(0.1f); }), Value(static_cast<double>(0.1f))},
      {"bool_before_double", Make([](auto& m) {
         m.set_double_value(2.0);
         m.set_bool_value(false);
       }),
       Value(false)},
      {"int64_before_uint32", Make([](auto& m) {
         m.set_uint32_value(1);
         m.set_int64_value(-2);
       }),
       Value(-2LL)},
      {"uint32_before_uint64", Make([](auto& m) {
         m.set_uint64_value(1);
         m.set_uint32_value(2);
       }),
       Value(2u)},
      {"uint64_before_string", Make([](auto& m) {
         m.set_string_value("s");
         m.set_uint64_value(3);
       }),
       Value(3ULL)},
      {"string_before_float", Make([](auto& m) {
         m.set_float_value(1.0f);
         m.set_string_value("s");
       }),
       Value("s")},
      {"float_before_double", Make([](auto& m) {
         m.set_double_value(0.2);
         m.set_float_value(0.5f);
       }),
       Value(0.5)},
      {"scalar_before_list", Make([](auto& m) {
         m.add_vector_value()->set_int32_value(1);
         m.set_int32_value(9);
       }),
       Value(9)},
      {"list_drops_null_elements", Make([](auto& m) {
         // Empty entries are dropped on read, so a list written from {1, null, "a"} comes back as
         // {1, "a"}; null elements do not survive a round trip.
         m.add_vector_value()->set_int32_value(1);
         m.add_vector_value();
         m.add_vector_value()->set_string_value("a");
       }),
       Value(Value::List{Value(1), Value("a")})},
      {"nested_list", Make([](auto& m) { m.add_vector_value()->add_vector_value()->set_bool_value(true); }),
       Value(Value::List{Value(Value::List{Value(true)})})},
      {"list_of_nothing_is_null", Make([](auto& m) {
         // A list whose entries are all empty reads as null, not as an empty list; the nested
         // entry here is itself a list of one empty entry, so it becomes null, is dropped, and
         // leaves the outer list empty as well.
         m.add_vector_value();
         m.add_vector_value()->add_vector_value();
       }),
       Value(nullptr)},
      {"nothing_is_null", MessageValue(), Value(nullptr)},
  };
  for (const Case& c : cases) {
    const Value got = ValueFromMessage(c.message);
    // The kind is checked on its own so that each row pins the exact kind read back, for example
    // uint32 rather than uint64 in uint32_before_uint64, not just an equal value.
    EXPECT_EQ(got.GetKind(), c.expected.GetKind()) << c.name;
    EXPECT_TRUE(got == c.expected) << c.name << ": " << got.ToJSON(false, false);
  }
}

// Only kinds that come back unchanged are listed: null, empty, map, float and long double are left
// out, and the lists hold no null elements, since each of those changes on the way back.
TEST(ValueConversions, RoundTripsOfKindsThatSurvive) {
  for (const Value& v : {Value(true), Value(-5), Value(5u), Value(-(1LL << 50)), Value(1ULL << 63), Value(0.25),
                         Value("text"), Value(Value::List{Value(1), Value(Value::List{Value("x")})})}) {
    MessageValue m;
    ValueToMessage(v, &m);
    EXPECT_TRUE(ValueFromMessage(m) == v) << v.ToJSON(false, false);
  }
}

TEST(ConfigSettings, ToMessageKeepsEarlierSettingsAndSkipsValuesWithoutWireForm) {
  Tarq::Message::ConfigSettings message;
  // This entry is already present and must survive, which shows the conversion appends to the
  // settings rather than replacing them.
  auto* earlier = message.add_settings();
  earlier->set_key("z");
  earlier->mutable_value()->set_bool_value(true);
  // Of these five, null, empty and map have no wire form and are skipped, leaving b and e, which
  // follow z in the key order of the std::map.
  const Settings settings = {
      {"a", Value(nullptr)}, {"b", Value(3)}, {"c", Value()}, {"d", Value(Value::Map{})}, {"e", Value("on")}};
  ConfigSettingsToMessage(settings, &message);
  // Three entries: the earlier z plus b and e.
  ASSERT_EQ(message.settings_size(), 3);
  EXPECT_EQ(message.settings(0).key(), "z");
  EXPECT_EQ(message.settings(1).key(), "b");
  EXPECT_EQ(message.settings(1).value().int32_value(), 3);
  EXPECT_EQ(message.settings(2).key(), "e");
  EXPECT_EQ(message.settings(2).value().string_value(), "on");
  // IsInitialized shows that no entry with a key but no value was appended for the skipped
  // settings.
  EXPECT_TRUE(message.IsInitialized());

  Tarq::Message::ConfigSettings byReference;
  // The overload taking the message by reference writes the same way as the pointer form.
  ConfigSettingsToMessage(Settings{{"k", Value(1.5)}}, byReference);
  EXPECT_EQ(byReference.settings(0).value().double_value(), 1.5);
  ConfigSettingsToMessage(settings, nullptr);  // does nothing
}

TEST(ConfigSettings, FromMessageSkipsIncompleteEntriesAndLaterKeysWin) {
  Tarq::Message::ConfigSettings message;
  auto add = [&](const char* key, std::function<void(MessageValue&)> fill) {
    auto* e = message.add_settings();
    if (key != nullptr)
      e->set_key(key);
    if (fill)
      fill(*e->mutable_value());
  };
  // Two entries share the key k; the later value, 2, must win.
  add("k", [](auto& v) { v.set_int32_value(1); });
  add("k", [](auto& v) { v.set_int32_value(2); });
  // An entry with a key but no value, one with a value but no key, and one whose value is present
  // but empty (it reads as null) are all skipped.
  add("no_value", nullptr);
  add(nullptr, [](auto& v) { v.set_int32_value(3); });
  add("null_value", [](auto&) {});
  add("f", [](auto& v) { v.set_float_value(0.5f); });

  // Keys already in the map stay unless the message carries them: f is replaced, 9 becoming 0.5,
  // and kept stays, giving three keys k, f and kept.
  Settings settings = {{"kept", Value("x")}, {"f", Value(9)}};
  ConfigSettingsFromMessage(message, &settings);
  EXPECT_EQ(settings.size(), 3u);
  EXPECT_TRUE(settings["k"] == Value(2));
  EXPECT_TRUE(settings["f"] == Value(0.5));
  EXPECT_TRUE(settings["kept"] == Value("x"));

  // The returning overload starts from an empty map, so only k and f remain.
  const Settings returned = ConfigSettingsFromMessage(message);
  EXPECT_EQ(returned.size(), 2u);
  EXPECT_EQ(returned.count("no_value"), 0u);
  EXPECT_EQ(returned.count("null_value"), 0u);
  ConfigSettingsFromMessage(message, nullptr);  // does nothing
}

TEST(Handshake, MapToRequestSetsOnlyTheKeysGiven) {
  Tarq::Message::AuthenticateRequest request;
  // Only keys named after request fields are copied; unrelated is ignored, and every field not
  // given stays unset.
  AuthenticateRequestFromMap(
      Settings{
          {"old_version", Value(99999)}, {"pid", Value(1234)}, {"version", Value("3.1+7")}, {"unrelated", Value(1)}},
      &request);
  EXPECT_TRUE(request.has_old_version());
  EXPECT_TRUE(request.has_pid());
  EXPECT_TRUE(request.has_version());
  EXPECT_EQ(request.old_version(), 99999u);
  EXPECT_EQ(request.pid(), 1234u);
  EXPECT_EQ(request.version(), "3.1+7");
  EXPECT_FALSE(request.has_app_key() || request.has_title() || request.has_app() || request.has_protocol_version() ||
               request.has_uuid());
}

TEST(Handshake, FieldConversionTable) {
  // The largest uint64, expected both where a negative signed value wraps (-1) and where a large
  // floating value saturates.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::string key;
    Value value;
    std::function<bool(const Tarq::Message::AuthenticateRequest&)> check;
  };
  using R = const Tarq::Message::AuthenticateRequest&;
  // Each row converts one key into its field's type. Numeric text is parsed from its leading
  // digits ("12abc" gives 12, "abc" gives 0 but still sets the field). Numbers become text for
  // string fields (1.5 gives "1.5"). Floating values are truncated toward zero (12.9 gives 12,
  // -0.5 gives 0). Negative signed integers wrap modulo 2^64 (-2 gives kMax - 1). A kind with no
  // number, such as a list, null or map, sets the field to 0.
  const std::vector<Case> cases = {
      {"pid", Value("77"), [](R r) { return r.pid() == 77; }},
      {"pid", Value(12.9), [](R r) { return r.pid() == 12; }},
      {"old_version", Value(Value::List{Value(5)}), [](R r) { return r.has_old_version() && r.old_version() == 0; }},
      {"title", Value(1.5), [](R r) { return r.title() == "1.5"; }},
      {"app", Value("demo"), [](R r) { return r.app() == "demo"; }},
      {"app_key", Value("key"), [](R r) { return r.app_key() == "key"; }},
      {"protocol_version", Value("2"), [](R r) { return r.protocol_version() == "2"; }},
      {"uuid", Value(-1), [](R r) { return r.uuid() == kMax; }},
      {"uuid", Value(-2LL), [](R r) { return r.uuid() == kMax - 1; }},
      {"uuid", Value(4000000000u), [](R r) { return r.uuid() == 4000000000u; }},
      {"uuid", Value(kMax), [](R r) { return r.uuid() == kMax; }},
      {"uuid", Value(true), [](R r) { return r.uuid() == 1; }},
      {"uuid", Value("18446744073709551615"), [](R r) { return r.uuid() == kMax; }},
      {"uuid", Value("12abc"), [](R r) { return r.uuid() == 12; }},
      {"uuid", Value("abc"), [](R r) { return r.has_uuid() && r.uuid() == 0; }},
      {"uuid", Value(12.9), [](R r) { return r.uuid() == 12; }},
      {"uuid", Value(-0.5f), [](R r) { return r.uuid() == 0; }},
      {"uuid", Value(1.5e19), [](R r) { return r.uuid() == 15000000000000000000u; }},
      {"uuid", Value(1e30L), [](R r) { return r.uuid() == kMax; }},
      // Outside the unsigned range a plain cast is undefined: saturate, NaN reads 0.
      {"uuid", Value(-1e30), [](R r) { return r.uuid() == 0; }},
      {"uuid", Value(1e300), [](R r) { return r.uuid() == kMax; }},
      {"uuid", Value(std::numeric_limits<double>::infinity()), [](R r) { return r.uuid() == kMax; }},
      {"uuid", Value(std::nan("")), [](R r) { return r.has_uuid() && r.uuid() == 0; }},
      {"uuid", Value(nullptr), [](R r) { return r.has_uuid() && r.uuid() == 0; }},
      {"uuid", Value(Value::Map{}), [](R r) { return r.has_uuid() && r.uuid() == 0; }},
  };
  for (const Case& c : cases) {
    Tarq::Message::AuthenticateRequest request;
    // Each row starts from a fresh request holding one key, so its check sees only that key's
    // effect; this uses the overload taking the request by reference.
    AuthenticateRequestFromMap(Settings{{c.key, c.value}}, request);
    EXPECT_TRUE(c.check(request)) << c.key << " = " << c.value.ToJSON(false, false);
  }
}

TEST(Handshake, RequestToMapWritesPresentFieldsWithTheirKinds) {
  Tarq::Message::AuthenticateRequest request;
  request.set_pid(42);
  request.set_uuid(1ULL << 63);
  request.set_title("t");
  // pid is overwritten, while app and other, which the request does not set, keep their values:
  // with uuid and title added that gives five keys.
  Settings map = {{"pid", Value("old")}, {"app", Value("kept")}, {"other", Value(1)}};
  AuthenticateRequestToMap(request, &map);
  EXPECT_EQ(map.size(), 5u);
  // Numeric fields come back as unsigned kinds, pid as uint32 and uuid as uint64, not as the
  // signed int used to set them.
  EXPECT_TRUE(map["pid"] == Value(42u));
  EXPECT_TRUE(map["uuid"] == Value(1ULL << 63));
  EXPECT_TRUE(map["title"] == Value("t"));
  EXPECT_TRUE(map["app"] == Value("kept"));
  EXPECT_TRUE(map["other"] == Value(1));

  // The whole handshake survives map -> request -> map.
  const Settings handshake = {{"app_key", Value("k")}, {"old_version", Value(3u)}, {"pid", Value(7u)},
                              {"title", Value("T")},   {"app", Value("A")},        {"protocol_version", Value("P")},
                              {"version", Value("V")}, {"uuid", Value(99ULL)}};
  // The numbers in the handshake are given in the unsigned kinds the to-map direction writes, so
  // the map read back can equal the one written.
  Tarq::Message::AuthenticateRequest full;
  AuthenticateRequestFromMap(handshake, &full);
  Settings back;
  AuthenticateRequestToMap(full, &back);
  // Wrapping both maps in Value compares them as whole objects in a single check.
  EXPECT_TRUE(Value(back) == Value(handshake));
  AuthenticateRequestToMap(full, nullptr);  // does nothing
}

}  // namespace
