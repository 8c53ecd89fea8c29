#pragma once

// What every flat export shares: the callback tables the C# side registers, the null-argument
// checks with their fixed messages, heap copies of by-value results, bool conversion, text results
// through the string callback, and the guard that keeps every C++ exception on this side of the
// C boundary (one that escaped would abort the managed process).

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "api/Tarq.h"

// An unmangled, visible export; the version script keeps everything else local.
#define TARQ_CSHARP_EXPORT extern "C" __attribute__((visibility("default")))

namespace Tarq::CSharp {

// C# callback shapes. The exception callbacks take the message; the argument-exception callbacks
// take the message and a parameter name (always null from this layer); the string callback turns
// text into the C# side's string and returns its handle.
using ExceptionCallback = void (*)(const char* message);
using ArgumentExceptionCallback = void (*)(const char* message, const char* parameter);
using StringCallback = char* (*)(const char* text);
// A listener delegate: the address of the Controller the callback is for.
using ListenerDelegate = void (*)(void* controller);

inline constexpr int kExceptionEntries = 11;
inline constexpr int kArgumentExceptionEntries = 3;

// Entries of the exception table the guard reports through.
inline constexpr int kGeneralExceptionEntry = 0;
inline constexpr int kOutOfMemoryEntry = 8;
inline constexpr int kUnknownExceptionEntry = 10;
// Entry of the argument table for a null reference argument.
inline constexpr int kNullArgumentEntry = 1;

// One table entry: its fixed code and the registered callback (null until registered). The
// callbacks are atomics because registration and use may happen on different threads.
template <typename Callback>
struct CallbackEntry {
  int32_t code;
  std::atomic<Callback> callback;
};

CallbackEntry<ExceptionCallback>* ExceptionTable();
CallbackEntry<ArgumentExceptionCallback>* ArgumentExceptionTable();
std::atomic<StringCallback>& StringCallbackSlot();

// Calls exception entry `entry` with `message` when it is registered.
void ReportException(int entry, const char* message) noexcept;
// Calls the null-argument callback with `message` and a null parameter when it is registered.
void ReportNullArgument(const char* message) noexcept;

// The text handed to the C# side: the string callback's result, or null when none is registered.
// The callback must copy the text; `text` is released by the caller afterwards.
char* ToCSharpString(const std::string& text);
// The same for text the library returned as a C string, which is released here at once (also
// when the string callback cannot be reached).
char* ToCSharpString(const char* libraryText);

// The null-argument message of a reference parameter of class T.
template <typename T>
struct NullMessage;
#define TARQ_CSHARP_NULL_MESSAGE(Class)                                          \
  template <>                                                                    \
  struct NullMessage<Tarq::Class> {                                              \
    static constexpr const char* text = "Tarq::" #Class " const & type is null"; \
  };
TARQ_CSHARP_NULL_MESSAGE(Vector)
TARQ_CSHARP_NULL_MESSAGE(Matrix)
TARQ_CSHARP_NULL_MESSAGE(Pointable)
TARQ_CSHARP_NULL_MESSAGE(Arm)
TARQ_CSHARP_NULL_MESSAGE(Bone)
TARQ_CSHARP_NULL_MESSAGE(Frame)
TARQ_CSHARP_NULL_MESSAGE(Hand)
TARQ_CSHARP_NULL_MESSAGE(Gesture)
TARQ_CSHARP_NULL_MESSAGE(Screen)
TARQ_CSHARP_NULL_MESSAGE(Device)
TARQ_CSHARP_NULL_MESSAGE(Image)
TARQ_CSHARP_NULL_MESSAGE(Mask)
TARQ_CSHARP_NULL_MESSAGE(PointableList)
TARQ_CSHARP_NULL_MESSAGE(FingerList)
TARQ_CSHARP_NULL_MESSAGE(ToolList)
TARQ_CSHARP_NULL_MESSAGE(HandList)
TARQ_CSHARP_NULL_MESSAGE(GestureList)
TARQ_CSHARP_NULL_MESSAGE(DeviceList)
TARQ_CSHARP_NULL_MESSAGE(ImageList)
TARQ_CSHARP_NULL_MESSAGE(TrackedQuad)
TARQ_CSHARP_NULL_MESSAGE(MaskList)
TARQ_CSHARP_NULL_MESSAGE(InteractionBox)
TARQ_CSHARP_NULL_MESSAGE(Controller)
#undef TARQ_CSHARP_NULL_MESSAGE
// A listener is taken by non-constant reference.
template <>
struct NullMessage<Tarq::Listener> {
  static constexpr const char* text = "Tarq::Listener & type is null";
};
inline constexpr const char* kNullStringMessage = "null string";

// True when the reference argument is there; otherwise reports it as a null T and returns false.
// Chain the checks with && in parameter order so that only the first null one is reported.
template <typename T>
bool Present(const void* argument) noexcept {
  if (argument != nullptr) {
    return true;
  }
  ReportNullArgument(NullMessage<T>::text);
  return false;
}

// The same for a key or value text.
inline bool PresentString(const char* text) noexcept {
  if (text != nullptr) {
    return true;
  }
  ReportNullArgument(kNullStringMessage);
  return false;
}

// The object behind a pointer the C# side holds.
template <typename T>
T& Object(void* pointer) noexcept {
  return *static_cast<T*>(pointer);
}

// bool crosses the boundary as a 32-bit unsigned integer: any non-zero argument is true, a result
// is 0 or 1.
inline bool FromCSharpBool(uint32_t value) noexcept { return value != 0; }
inline uint32_t ToCSharpBool(bool value) noexcept { return value ? 1u : 0u; }

// A new heap object of the declared result class holding what `make` returns. The block is
// allocated before `make` runs and released again if `make` or the construction throws.
template <typename Make>
auto* NewResult(Make&& make) {
  using Result = decltype(make());
  return new Result(make());
}

// Runs an export's body. An exception never leaves: std::bad_alloc goes to the out-of-memory
// entry, another std::exception to the general entry with its text, anything else to the
// unknown-exception entry, and the export returns its failure result (null, 0, 0.0 or nothing).
template <typename Result, typename Body>
Result Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc& error) {
    ReportException(kOutOfMemoryEntry, error.what());
  } catch (const std::exception& error) {
    ReportException(kGeneralExceptionEntry, error.what());
  } catch (...) {
    ReportException(kUnknownExceptionEntry, "unknown exception");
  }
  if constexpr (!std::is_void_v<Result>) {
    return Result{};
  }
}

}  // namespace Tarq::CSharp
