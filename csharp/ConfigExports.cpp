// Config exports. Each key and text value is null-checked ("null string", the key first) and
// copied before the C-string member runs.

#include <string>

#include "csharp/ConfigExports.h"

using namespace Tarq::CSharp;

// Expands the NEW, DELETE, UPCAST and BOOL lines of the table; the FUNCTION lines are defined by
// hand below.
TARQ_CSHARP_CONFIG_EXPORTS(TARQ_CSHARP_DEFINE)

namespace {

// Runs `call` with a copy of the key when it is there; otherwise reports the null key and gives
// the failure result.
template <typename Result, typename Call>
Result WithKey(const char* key, Call&& call) {
  // Result{} is the failure value: 0 for int and uint32_t, 0.0f for float and null for char*.
  return Guarded<Result>([&]() -> Result {
    if (!PresentString(key)) {
      return Result{};
    }
    // The member gets a std::string owned by this frame, so the caller's buffer is not read again
    // once the copy is made.
    const std::string copy(key);
    return call(copy);
  });
}

// The same with a key and a text value, checked in that order.
template <typename Call>
uint32_t WithKeyAndValue(const char* key, const char* value, Call&& call) {
  return Guarded<uint32_t>([&]() -> uint32_t {
    // The && short-circuits, so with a null key the value is never checked and only the key is
    // reported.
    if (!(PresentString(key) && PresentString(value))) {
      return 0;
    }
    const std::string keyCopy(key);
    const std::string valueCopy(value);
    // The call returns a native bool; the conversion to the C# form happens here, once, for every
    // setter that uses this helper.
    return ToCSharpBool(call(keyCopy, valueCopy));
  });
}

}  // namespace

// The type enum crosses as int. A null key yields 0.
TARQ_CSHARP_EXPORT int CSharp_Config_Type(void* config, const char* key) {
  return WithKey<int>(
      key, [&](const std::string& k) { return static_cast<int>(Object<Tarq::Config>(config).typeCString(k.c_str())); });
}

// A null key yields 0, which reads as false on the C# side.
TARQ_CSHARP_EXPORT uint32_t CSharp_Config_GetBool(void* config, const char* key) {
  return WithKey<uint32_t>(
      key, [&](const std::string& k) { return ToCSharpBool(Object<Tarq::Config>(config).getBoolCString(k.c_str())); });
}

// The incoming uint32_t is turned into bool before the member runs, and the member's bool result
// is converted back.
TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetBool(void* config, const char* key, uint32_t value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setBoolCString(k.c_str(), FromCSharpBool(value)));
  });
}

// A null key yields 0, the same value as a stored 0.
TARQ_CSHARP_EXPORT int32_t CSharp_Config_GetInt32(void* config, const char* key) {
  return WithKey<int32_t>(
      key, [&](const std::string& k) { return Object<Tarq::Config>(config).getInt32CString(k.c_str()); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetInt32(void* config, const char* key, int32_t value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setInt32CString(k.c_str(), value));
  });
}

// A null key yields 0.0f.
TARQ_CSHARP_EXPORT float CSharp_Config_GetFloat(void* config, const char* key) {
  return WithKey<float>(key,
                        [&](const std::string& k) { return Object<Tarq::Config>(config).getFloatCString(k.c_str()); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetFloat(void* config, const char* key, float value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setFloatCString(k.c_str(), value));
  });
}

// The library string returned by the member is passed to ToCSharpString(const char*), which frees
// it and returns what the string callback gives back, or null.
TARQ_CSHARP_EXPORT char* CSharp_Config_GetString(void* config, const char* key) {
  return WithKey<char*>(key, [&](const std::string& k) {
    return ToCSharpString(Object<Tarq::Config>(config).getStringCString(k.c_str()));
  });
}

// Both strings are copied before the member runs. The member returns bool, and WithKeyAndValue
// converts it.
TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetString(void* config, const char* key, const char* value) {
  return WithKeyAndValue(key, value, [&](const std::string& k, const std::string& v) {
    return Object<Tarq::Config>(config).setStringCString(k.c_str(), v.c_str());
  });
}
