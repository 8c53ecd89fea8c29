#pragma once

#include <map>
#include <string>

#include "support/Value.h"

// The generated messages are only named here; callers that build or read them include
// "protocol/Tarq.pb.h" themselves.
namespace Tarq::Message {
class AuthenticateRequest;
class ConfigSettings;
class Value;
}  // namespace Tarq::Message

// Conversions of key/value data: configuration settings and the handshake map. None throws
// or reports anything; a null output does nothing.

// Writes the one field of the value's kind (a long double at double precision; list
// elements appended one by one). Values of kind Other write nothing. Other fields of the
// message keep their values.
void ValueToMessage(const Value& value, Tarq::Message::Value* message);

// The first present field decides, in the order bool, int32, int64, uint32, uint64,
// string, float (widened to a Double), double; otherwise the list of the elements that do
// not convert to null, or null when there are none.
Value ValueFromMessage(const Tarq::Message::Value& message);

// Appends one KeyValue per entry, in key order, whose value has a wire form (kind other
// than Other). Settings already in the message stay before the appended ones.
void ConfigSettingsToMessage(const std::map<std::string, Value>& settings, Tarq::Message::ConfigSettings* message);
inline void ConfigSettingsToMessage(const std::map<std::string, Value>& settings,
                                    Tarq::Message::ConfigSettings& message) {
  ConfigSettingsToMessage(settings, &message);
}

// Inserts every entry that has a key and a value converting to non-null, the later of two
// equal keys winning. The map is not cleared first.
void ConfigSettingsFromMessage(const Tarq::Message::ConfigSettings& message, std::map<std::string, Value>* settings);
std::map<std::string, Value> ConfigSettingsFromMessage(const Tarq::Message::ConfigSettings& message);

// Handshake keys "app_key", "old_version", "pid", "title", "app", "protocol_version",
// "version" and "uuid" to the fields of the same names. A missing key leaves its field as
// it was. Numbers are converted as Value::ToUInt32 does; "uuid" the same way at 64 bits,
// with NaN giving 0 and values beyond the range saturating.
void AuthenticateRequestFromMap(const std::map<std::string, Value>& handshake,
                                Tarq::Message::AuthenticateRequest* request);
inline void AuthenticateRequestFromMap(const std::map<std::string, Value>& handshake,
                                       Tarq::Message::AuthenticateRequest& request) {
  AuthenticateRequestFromMap(handshake, &request);
}

// Sets the map entry of every field present in the request (strings, 32-bit unsigned
// integers, and a 64-bit unsigned integer for "uuid"); other keys stay.
void AuthenticateRequestToMap(const Tarq::Message::AuthenticateRequest& request,
                              std::map<std::string, Value>* handshake);
