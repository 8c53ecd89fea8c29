/*
 * Implements Config's typed getters and setters over the ConfigHandler that its
 * ConfigImplementation holds. Each call fetches the handler first. With no handler or a null key,
 * getters return a fallback (false, 0, 0.0f, an empty string) and setters return false. Reads go
 * through getSetting, which converts either a plain value or a list's first element. Writes wrap
 * the argument in a Value and return what the handler's SetValue reports.
 */
#include <memory>
#include <string>

#include "api/ConfigImplementation.h"
#include "api/HandleModel.h"

namespace Tarq {

namespace {

ConfigHandler* handlerOf(const Config& config) {
  return static_cast<ConfigImplementation*>(config.reference())->handler();
}

// The value a getter converts: a list's first element; nothing for an empty list or null.
template <class Result, class Convert>
Result getSetting(const Config& config, const char* key, Result fallback, Convert convert) {
  ConfigHandler* handler = handlerOf(config);
  if (handler == nullptr || key == nullptr)
    return fallback;
  const Value value = handler->GetValue(key);
  // A list gives its first element: a list holding true then false reads true through
  // getBoolCString, and an empty list gives the fallback.
  if (const Value::List* list = value.Get<Value::List>()) {
    return list->empty() ? fallback : convert(list->front());
  }
  return value.IsNull() ? fallback : convert(value);
}

bool setSetting(Config& config, const char* key, const Value& value) {
  ConfigHandler* handler = handlerOf(config);
  if (handler == nullptr || key == nullptr)
    return false;
  return handler->SetValue(key, value);
}

}  // namespace

TARQ_DEFINE_HANDLE_BINDING(Config, Interface)

Config::Config() : Config(HandleAccess::share<Config>(std::make_shared<ConfigImplementation>())) {}

void setConfigHandler(const Config& config, ConfigHandler* handler) {
  static_cast<ConfigImplementation*>(config.reference())->setHandler(handler);
}

Config::SettingType Config::typeCString(const char* key) const {
  ConfigHandler* handler = handlerOf(*this);
  if (handler == nullptr || key == nullptr)
    return TYPE_UNKNOWN;
  const Value value = handler->GetValue(key);
  // A vector value is TYPE_UNKNOWN, checked before any scalar kind.
  if (value.IsVector())
    return TYPE_UNKNOWN;
  if (value.IsBool())
    return TYPE_BOOLEAN;
  // Every integer width, 64-bit and unsigned included, is reported as TYPE_INT32.
  if (value.IsInt32() || value.IsUInt32() || value.IsInt64() || value.IsUInt64())
    return TYPE_INT32;
  if (value.IsFloat() || value.IsDouble())
    return TYPE_FLOAT;
  if (value.IsString())
    return TYPE_STRING;
  return TYPE_UNKNOWN;
}

bool Config::getBoolCString(const char* key) const {
  return getSetting(*this, key, false, [](const Value& v) { return v.ToBool(); });
}

int32_t Config::getInt32CString(const char* key) const {
  return getSetting(*this, key, int32_t{0}, [](const Value& v) { return static_cast<int32_t>(v.ToInt32()); });
}

float Config::getFloatCString(const char* key) const {
  return getSetting(*this, key, 0.0f, [](const Value& v) { return v.ToFloat(); });
}

const char* Config::getStringCString(const char* key) const {
  return newCString(getSetting(*this, key, std::string(), [](const Value& v) { return v.ToString(); }));
}

bool Config::setBoolCString(const char* key, bool value) { return setSetting(*this, key, Value(value)); }

bool Config::setInt32CString(const char* key, int32_t value) {
  return setSetting(*this, key, Value(static_cast<int>(value)));
}

bool Config::setFloatCString(const char* key, float value) {
  // Floats are stored widened to double, which typeCString reports as TYPE_FLOAT.
  return setSetting(*this, key, Value(static_cast<double>(value)));
}

bool Config::setStringCString(const char* key, const char* value) {
  // A null string is refused here, before the handler is looked up.
  if (value == nullptr)
    return false;
  return setSetting(*this, key, Value(std::string(value)));
}

bool Config::save() {
  ConfigHandler* handler = handlerOf(*this);
  // Without a handler nothing can be saved, so the result is false.
  return handler != nullptr && handler->Save();
}

}  // namespace Tarq
