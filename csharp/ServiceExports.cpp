// Config, and the BugReport and Controller members beyond construction, deletion, recording
// control and listeners.

#include <string>

#include "csharp/ExportTable.h"
#include "csharp/ExportsB.h"

using namespace Tarq::CSharp;

// Config takes only construction, deletion and upcast from generic rows. Its keyed getters and
// setters below are written out by hand around WithKey and WithKeyAndValue.
TARQ_CSHARP_NEW(Config, CSharp_new_Config)
TARQ_CSHARP_DELETE(Config)
TARQ_CSHARP_UPCAST(Config, Interface)

namespace {

// Runs `call` with a copy of the key when it is there; otherwise reports the null key and gives
// the failure result.
template <typename Result, typename Call>
Result WithKey(const char* key, Call&& call) {
  // Result{} is the failure value: 0 for the int and bool exports, 0.0f for GetFloat and nullptr
  // for GetString. The key is copied into a std::string before the call, so the library reads a
  // buffer owned here for the whole call.
  return Guarded<Result>([&]() -> Result {
    if (!PresentString(key)) {
      return Result{};
    }
    const std::string copy(key);
    return call(copy);
  });
}

// The same with a key and a text value, checked in that order.
template <typename Call>
uint32_t WithKeyAndValue(const char* key, const char* value, Call&& call) {
  // Because of &&, the value is checked only when the key has passed, so when both are null only
  // the key is reported. A failed check returns 0, which is false on the C# side.
  return Guarded<uint32_t>([&]() -> uint32_t {
    if (!(PresentString(key) && PresentString(value))) {
      return 0;
    }
    const std::string keyCopy(key);
    const std::string valueCopy(value);
    // The library's bool result is turned into the uint32_t form that crosses to C#.
    return ToCSharpBool(call(keyCopy, valueCopy));
  });
}

}  // namespace

// The library's type value crosses as int. A null key gives 0 without asking the config.
TARQ_CSHARP_EXPORT int CSharp_Config_Type(void* config, const char* key) {
  return WithKey<int>(
      key, [&](const std::string& k) { return static_cast<int>(Object<Tarq::Config>(config).typeCString(k.c_str())); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_GetBool(void* config, const char* key) {
  return WithKey<uint32_t>(
      key, [&](const std::string& k) { return ToCSharpBool(Object<Tarq::Config>(config).getBoolCString(k.c_str())); });
}

// The uint32_t from C# becomes a bool through FromCSharpBool. The reply tells whether the
// library's set succeeded, or is 0 for a null key.
TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetBool(void* config, const char* key, uint32_t value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setBoolCString(k.c_str(), FromCSharpBool(value)));
  });
}

// A null key gives 0 without calling the config.
TARQ_CSHARP_EXPORT int32_t CSharp_Config_GetInt32(void* config, const char* key) {
  return WithKey<int32_t>(
      key, [&](const std::string& k) { return Object<Tarq::Config>(config).getInt32CString(k.c_str()); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetInt32(void* config, const char* key, int32_t value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setInt32CString(k.c_str(), value));
  });
}

TARQ_CSHARP_EXPORT float CSharp_Config_GetFloat(void* config, const char* key) {
  return WithKey<float>(key,
                        [&](const std::string& k) { return Object<Tarq::Config>(config).getFloatCString(k.c_str()); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetFloat(void* config, const char* key, float value) {
  return WithKey<uint32_t>(key, [&](const std::string& k) {
    return ToCSharpBool(Object<Tarq::Config>(config).setFloatCString(k.c_str(), value));
  });
}

// The text comes back through ToCSharpString, and a null key returns nullptr instead.
TARQ_CSHARP_EXPORT char* CSharp_Config_GetString(void* config, const char* key) {
  return WithKey<char*>(key, [&](const std::string& k) {
    return ToCSharpString(Object<Tarq::Config>(config).getStringCString(k.c_str()));
  });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Config_SetString(void* config, const char* key, const char* value) {
  return WithKeyAndValue(key, value, [&](const std::string& k, const std::string& v) {
    return Object<Tarq::Config>(config).setStringCString(k.c_str(), v.c_str());
  });
}

// The remaining rows use generic shapes: BOOL for bool members, VALUE with a named C type for
// plain values, and OBJECT for members that return a library object.
TARQ_CSHARP_BOOL(Config, Save, save)

TARQ_CSHARP_UPCAST(BugReport, Interface)
TARQ_CSHARP_BOOL(BugReport, IsActive_get, isActive)
TARQ_CSHARP_VALUE(BugReport, Progress_get, float, progress)
TARQ_CSHARP_VALUE(BugReport, Duration_get, float, duration)

TARQ_CSHARP_UPCAST(Controller, Interface)
TARQ_CSHARP_BOOL(Controller, IsServiceConnected, isServiceConnected)
TARQ_CSHARP_BOOL(Controller, IsConnected_get, isConnected)
TARQ_CSHARP_BOOL(Controller, HasFocus_get, hasFocus)
TARQ_CSHARP_VALUE(Controller, PolicyFlags_get, int, policyFlags)
TARQ_CSHARP_OBJECT(Controller, Config_get, config)
TARQ_CSHARP_OBJECT(Controller, BugReport_get, bugReport)
TARQ_CSHARP_OBJECT(Controller, Devices_get, devices)
TARQ_CSHARP_OBJECT(Controller, LocatedScreens_get, locatedScreens)
TARQ_CSHARP_OBJECT(Controller, Images_get, images)
TARQ_CSHARP_OBJECT(Controller, TrackedQuad_get, trackedQuad)

namespace {

// Policy flags cross as int; the bits are taken as they are.
Tarq::Controller::PolicyFlag ToPolicyFlag(int flags) {
  // The int goes through uint32_t first, which keeps its bits: -1 becomes 4294967295, so every
  // flag bit stays set before the value is taken as PolicyFlag.
  return static_cast<Tarq::Controller::PolicyFlag>(static_cast<uint32_t>(flags));
}

}  // namespace

TARQ_CSHARP_EXPORT void CSharp_Controller_SetPolicyFlags(void* controller, int flags) {
  Guarded<void>([&] { Object<Tarq::Controller>(controller).setPolicyFlags(ToPolicyFlag(flags)); });
}

TARQ_CSHARP_EXPORT void CSharp_Controller_SetPolicy(void* controller, int flag) {
  Guarded<void>([&] { Object<Tarq::Controller>(controller).setPolicy(ToPolicyFlag(flag)); });
}

TARQ_CSHARP_EXPORT void CSharp_Controller_ClearPolicy(void* controller, int flag) {
  Guarded<void>([&] { Object<Tarq::Controller>(controller).clearPolicy(ToPolicyFlag(flag)); });
}

TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_IsPolicySet(void* controller, int flag) {
  return Guarded<uint32_t>(
      [&] { return ToCSharpBool(Object<Tarq::Controller>(controller).isPolicySet(ToPolicyFlag(flag))); });
}

// History is passed through to the controller's frame, and the frame it returns crosses as a
// handle made by NewResult.
TARQ_CSHARP_EXPORT void* CSharp_Controller_Frame__SWIG_0(void* controller, int history) {
  return Guarded<void*>([&]() -> void* {
    const auto& self = Object<Tarq::Controller>(controller);
    return NewResult([&] { return self.frame(history); });
  });
}

// The short form asks for history 0.
TARQ_CSHARP_EXPORT void* CSharp_Controller_Frame__SWIG_1(void* controller) {
  return CSharp_Controller_Frame__SWIG_0(controller, 0);
}

// Every int is a valid Gesture::Type value; the controller ignores types without a mask bit.
TARQ_CSHARP_EXPORT void CSharp_Controller_EnableGesture__SWIG_0(void* controller, int type, uint32_t enable) {
  Guarded<void>([&] {
    Object<Tarq::Controller>(controller).enableGesture(static_cast<Tarq::Gesture::Type>(type), FromCSharpBool(enable));
  });
}

// The short form passes 1, so it enables the gesture.
TARQ_CSHARP_EXPORT void CSharp_Controller_EnableGesture__SWIG_1(void* controller, int type) {
  CSharp_Controller_EnableGesture__SWIG_0(controller, type, 1);
}

// Uses the same int-to-Gesture::Type conversion as EnableGesture, and the answer crosses as a C#
// bool.
TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_IsGestureEnabled(void* controller, int type) {
  return Guarded<uint32_t>([&] {
    return ToCSharpBool(Object<Tarq::Controller>(controller).isGestureEnabled(static_cast<Tarq::Gesture::Type>(type)));
  });
}
