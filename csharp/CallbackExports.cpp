// The callback tables and their three registration exports.

#include "csharp/CallbackExports.h"

namespace Tarq::CSharp {

namespace {

// Slot i holds the i-th parameter of SWIGRegisterExceptionCallbacks_Tarq, from application at 0 to
// system at 10, and the first field repeats the index. Every slot starts null, so reports are
// dropped until registration.
CallbackEntry<ExceptionCallback> exceptionTable[kExceptionEntries] = {
    {0, {nullptr}}, {1, {nullptr}}, {2, {nullptr}}, {3, {nullptr}}, {4, {nullptr}},  {5, {nullptr}},
    {6, {nullptr}}, {7, {nullptr}}, {8, {nullptr}}, {9, {nullptr}}, {10, {nullptr}},
};

// Slots follow the parameter order of SWIGRegisterExceptionArgumentCallbacks_Tarq: argument,
// argumentNull, then argumentOutOfRange.
CallbackEntry<ArgumentExceptionCallback> argumentExceptionTable[kArgumentExceptionEntries] = {
    {0, {nullptr}},
    {1, {nullptr}},
    {2, {nullptr}},
};

// While this is null, ToCSharpString returns null.
std::atomic<StringCallback> stringCallback{nullptr};

}  // namespace

// Gives code outside this file access to the tables; it returns the array itself, not a copy.
CallbackEntry<ExceptionCallback>* ExceptionTable() { return exceptionTable; }

CallbackEntry<ArgumentExceptionCallback>* ArgumentExceptionTable() { return argumentExceptionTable; }

std::atomic<StringCallback>& StringCallbackSlot() { return stringCallback; }

// An out-of-range entry such as -1 or 11 is ignored. The acquire load pairs with the release store
// in the registration exports.
void ReportException(int entry, const char* message) noexcept {
  if (entry < 0 || entry >= kExceptionEntries) {
    return;
  }
  // An unregistered slot drops the message silently.
  if (ExceptionCallback callback = exceptionTable[entry].callback.load(std::memory_order_acquire)) {
    callback(message);
  }
}

// The second callback argument is passed as null.
void ReportNullArgument(const char* message) noexcept {
  if (ArgumentExceptionCallback callback =
          argumentExceptionTable[kNullArgumentEntry].callback.load(std::memory_order_acquire)) {
    callback(message, nullptr);
  }
}

// text.c_str() is only valid during the call, so the callback must copy the text before it
// returns.
char* ToCSharpString(const std::string& text) {
  StringCallback callback = stringCallback.load(std::memory_order_acquire);
  return callback != nullptr ? callback(text.c_str()) : nullptr;
}

// Takes ownership of a library-allocated string and treats null as empty. The copy is made first
// because the pointer is freed before the conversion.
char* ToCSharpString(const char* libraryText) {
  std::string copy;
  try {
    copy = libraryText != nullptr ? libraryText : "";
  } catch (...) {
    Interface::deleteCString(libraryText);
    throw;
  }
  Interface::deleteCString(libraryText);
  return ToCSharpString(copy);
}

}  // namespace Tarq::CSharp

using namespace Tarq::CSharp;

TARQ_CSHARP_EXPORT void SWIGRegisterExceptionCallbacks_Tarq(
    ExceptionCallback application, ExceptionCallback arithmetic, ExceptionCallback divideByZero,
    ExceptionCallback indexOutOfRange, ExceptionCallback invalidCast, ExceptionCallback invalidOperation,
    ExceptionCallback io, ExceptionCallback nullReference, ExceptionCallback outOfMemory, ExceptionCallback overflow,
    ExceptionCallback system) {
  // Array position is the table index. Each call overwrites all eleven slots, and a null argument
  // clears its slot.
  const ExceptionCallback callbacks[kExceptionEntries] = {application, arithmetic,       divideByZero, indexOutOfRange,
                                                          invalidCast, invalidOperation, io,           nullReference,
                                                          outOfMemory, overflow,         system};
  for (int entry = 0; entry < kExceptionEntries; ++entry) {
    ExceptionTable()[entry].callback.store(callbacks[entry], std::memory_order_release);
  }
}

TARQ_CSHARP_EXPORT void SWIGRegisterExceptionArgumentCallbacks_Tarq(ArgumentExceptionCallback argument,
                                                                    ArgumentExceptionCallback argumentNull,
                                                                    ArgumentExceptionCallback argumentOutOfRange) {
  // Same scheme: all three slots are overwritten in parameter order.
  const ArgumentExceptionCallback callbacks[kArgumentExceptionEntries] = {argument, argumentNull, argumentOutOfRange};
  for (int entry = 0; entry < kArgumentExceptionEntries; ++entry) {
    ArgumentExceptionTable()[entry].callback.store(callbacks[entry], std::memory_order_release);
  }
}

// Replaces any earlier string callback; passing null disables conversion.
TARQ_CSHARP_EXPORT void SWIGRegisterStringCallback_Tarq(StringCallback callback) {
  StringCallbackSlot().store(callback, std::memory_order_release);
}
