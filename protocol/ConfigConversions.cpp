/*
 * Converts settings values and the handshake map to and from the generated protocol messages.
 * ValueToMessage and ValueFromMessage handle one Value and recurse through lists. The
 * ConfigSettings functions apply them to each map entry: on the way out they skip what has no wire
 * form, and on the way in they skip what reads back as null. The handshake functions copy a fixed
 * set of keys field by field, and the file-local HandshakeUInt64 gives the 64-bit reading that
 * only "uuid" needs.
 */
#include "protocol/ConfigConversions.h"

#include <cstdint>
#include <locale>
#include <sstream>

#include "protocol/Tarq.pb.h"
#include "support/SaturatingCast.h"

void ValueToMessage(const Value& value, Tarq::Message::Value* message) {
  if (message == nullptr)
    return;
  switch (value.GetKind()) {
    case Value::Bool:
      message->set_bool_value(*value.Get<bool>());
      break;
    case Value::Int32:
      message->set_int32_value(*value.Get<int>());
      break;
    case Value::UInt32:
      message->set_uint32_value(*value.Get<unsigned int>());
      break;
    case Value::Int64:
      message->set_int64_value(*value.Get<long long>());
      break;
    case Value::UInt64:
      message->set_uint64_value(*value.Get<unsigned long long>());
      break;
    case Value::Float:
      message->set_float_value(*value.Get<float>());
      break;
    case Value::Double:
      message->set_double_value(*value.Get<double>());
      break;
    case Value::LongDouble:
      message->set_double_value(NarrowFloat<double>(*value.Get<long double>()));
      break;
    case Value::String:
      message->set_string_value(*value.Get<std::string>());
      break;
    case Value::Vector:
      // Each element gets a fresh entry before the recursion, so an element of kind Other still
      // appends an empty entry. ValueFromMessage later reads that entry as null and drops it, so a
      // list [1, Other] comes back as [1].
      for (const Value& element : *value.Get<Value::List>())
        ValueToMessage(element, message->add_vector_value());
      break;
    case Value::Other:
      break;
  }
}

Value ValueFromMessage(const Tarq::Message::Value& message) {
  if (message.has_bool_value())
    return Value(message.bool_value());
  if (message.has_int32_value())
    return Value(static_cast<int>(message.int32_value()));
  if (message.has_int64_value())
    return Value(static_cast<long long>(message.int64_value()));
  if (message.has_uint32_value())
    return Value(static_cast<unsigned int>(message.uint32_value()));
  if (message.has_uint64_value())
    return Value(static_cast<unsigned long long>(message.uint64_value()));
  if (message.has_string_value())
    return Value(message.string_value());
  if (message.has_float_value())
    return Value(static_cast<double>(message.float_value()));
  if (message.has_double_value())
    return Value(message.double_value());
  // Reached when no scalar field is present, including a wholly empty message, which yields no
  // elements and so null.
  Value::List elements;
  for (const auto& element : message.vector_value()) {
    Value converted = ValueFromMessage(element);
    if (!converted.IsNull())
      elements.push_back(std::move(converted));
  }
  if (elements.empty())
    return Value(nullptr);
  return Value(std::move(elements));
}

void ConfigSettingsToMessage(const std::map<std::string, Value>& settings, Tarq::Message::ConfigSettings* message) {
  if (message == nullptr)
    return;
  for (const auto& [key, value] : settings) {
    // Skipping Other avoids an entry whose value has no field set. A Vector with an empty list is
    // still written with no field, reads back as null, and so is left out by
    // ConfigSettingsFromMessage.
    if (value.GetKind() == Value::Other)
      continue;
    Tarq::Message::KeyValue* entry = message->add_settings();
    entry->set_key(key);
    ValueToMessage(value, entry->mutable_value());
  }
}

void ConfigSettingsFromMessage(const Tarq::Message::ConfigSettings& message, std::map<std::string, Value>* settings) {
  if (settings == nullptr)
    return;
  for (const auto& entry : message.settings()) {
    if (!entry.has_key() || !entry.has_value())
      continue;
    Value converted = ValueFromMessage(entry.value());
    // Skipping a null leaves any value the map already holds under this key untouched rather than
    // erasing it.
    if (converted.IsNull())
      continue;
    (*settings)[entry.key()] = std::move(converted);
  }
}

std::map<std::string, Value> ConfigSettingsFromMessage(const Tarq::Message::ConfigSettings& message) {
  std::map<std::string, Value> settings;
  ConfigSettingsFromMessage(message, &settings);
  return settings;
}

namespace {

// The unsigned 64-bit reading of a handshake value, by kind in the order Value::ToUInt32
// tries them. Floating values truncate toward zero; NaN gives 0 and values outside the
// range saturate, where a plain cast would be undefined.
uint64_t HandshakeUInt64(const Value& value) {
  switch (value.GetKind()) {
    case Value::Int32:
      // Sign extension comes first: an int of −1 becomes 2^64 − 1, the same bits the Int64 case
      // gives for −1.
      return static_cast<uint64_t>(static_cast<int64_t>(*value.Get<int>()));
    case Value::Double:
      return SaturatingCast<uint64_t>(*value.Get<double>());
    case Value::Float:
      return SaturatingCast<uint64_t>(*value.Get<float>());
    case Value::LongDouble:
      return SaturatingCast<uint64_t>(*value.Get<long double>());
    case Value::String: {
      std::istringstream in(*value.Get<std::string>());
      // The classic locale keeps a process-wide locale's digit grouping from changing how the
      // digits parse.
      in.imbue(std::locale::classic());
      // Stays 0 when the text does not start with a number, as with "abc". For "42x" the read
      // stops at the x and gives 42.
      uint64_t number = 0;
      in >> number;
      return number;
    }
    case Value::Bool:
      return *value.Get<bool>() ? 1 : 0;
    case Value::Int64:
      // Negative values wrap modulo 2^64, so −2 gives 2^64 − 2.
      return static_cast<uint64_t>(*value.Get<long long>());
    case Value::UInt32:
      return *value.Get<unsigned int>();
    case Value::UInt64:
      return *value.Get<unsigned long long>();
    default:
      return 0;
  }
}

}  // namespace

void AuthenticateRequestFromMap(const std::map<std::string, Value>& handshake,
                                Tarq::Message::AuthenticateRequest* request) {
  if (request == nullptr)
    return;
  // Returns a pointer into `handshake`, so each key costs one map search and a missing key gives
  // null. The pointer is used only within this call.
  auto find = [&](const char* key) -> const Value* {
    auto it = handshake.find(key);
    return it == handshake.end() ? nullptr : &it->second;
  };
  if (const Value* v = find("app_key"))
    request->set_app_key(v->ToString());
  if (const Value* v = find("old_version"))
    request->set_old_version(v->ToUInt32());
  if (const Value* v = find("protocol_version"))
    request->set_protocol_version(v->ToString());
  if (const Value* v = find("version"))
    request->set_version(v->ToString());
  if (const Value* v = find("pid"))
    request->set_pid(v->ToUInt32());
  // Only "uuid" goes through HandshakeUInt64, so numbers above 2^32 − 1 are not limited to 32 bits
  // here.
  if (const Value* v = find("uuid"))
    request->set_uuid(HandshakeUInt64(*v));
  if (const Value* v = find("title"))
    request->set_title(v->ToString());
  if (const Value* v = find("app"))
    request->set_app(v->ToString());
}

void AuthenticateRequestToMap(const Tarq::Message::AuthenticateRequest& request,
                              std::map<std::string, Value>* handshake) {
  if (handshake == nullptr)
    return;
  auto& map = *handshake;
  if (request.has_app_key())
    map["app_key"] = Value(request.app_key());
  // The explicit casts pick Value's unsigned int constructor, so these entries have kind UInt32
  // whatever integer type the generated getter returns.
  if (request.has_old_version())
    map["old_version"] = Value(static_cast<unsigned int>(request.old_version()));
  if (request.has_pid())
    map["pid"] = Value(static_cast<unsigned int>(request.pid()));
  if (request.has_title())
    map["title"] = Value(request.title());
  if (request.has_app())
    map["app"] = Value(request.app());
  if (request.has_protocol_version())
    map["protocol_version"] = Value(request.protocol_version());
  if (request.has_version())
    map["version"] = Value(request.version());
  // unsigned long long selects the UInt64 kind, which HandshakeUInt64 reads back unchanged.
  if (request.has_uuid())
    map["uuid"] = Value(static_cast<unsigned long long>(request.uuid()));
}
