#pragma once

// Plain C functions standing in for the C# side's callbacks and delegates, recording every call.
// The exports take bare function pointers, so the record is process-wide; tests call Reset()
// first.

#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/Exports.h"

namespace tarq_test {

// Bound of every wait: slow sanitizer builds pass, a hang still fails.
inline constexpr std::chrono::seconds kWatchdog{20};

struct Reported {
  std::string kind;  // "exception", "argument" or "string"
  int entry;         // the table entry (the string callback has 0)
  std::string text;
  bool secondArgumentNull;
};

struct DelegateCall {
  int slot;  // 0..10 in the order of the Listener callbacks
  void* controller;
  std::thread::id thread;
};

// Lock order: mutex_ is a leaf.
class ExportRecorder {
public:
  static ExportRecorder& Instance() {
    static ExportRecorder recorder;
    return recorder;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.clear();
    calls_.clear();
  }
  void Report(Reported reported) {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.push_back(std::move(reported));
  }
  void Call(int slot, void* controller) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({slot, controller, std::this_thread::get_id()});
    }
    changed_.notify_all();
  }
  std::vector<Reported> Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }
  std::vector<DelegateCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::size_t CountOf(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(slot);
  }
  // Waits until delegate `slot` has been called at least `count` times; false at the watchdog.
  bool WaitFor(int slot, std::size_t count = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWatchdog, [&] { return CountLocked(slot) >= count; });
  }

private:
  std::size_t CountLocked(int slot) const {
    std::size_t n = 0;
    for (const DelegateCall& call : calls_)
      n += call.slot == slot ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Reported> reported_;
  std::vector<DelegateCall> calls_;
};

template <int Entry>
void ExceptionEntry(const char* message) {
  ExportRecorder::Instance().Report({"exception", Entry, message != nullptr ? message : "(null)", true});
}

template <int Entry>
void ArgumentEntry(const char* message, const char* parameter) {
  ExportRecorder::Instance().Report({"argument", Entry, message != nullptr ? message : "(null)", parameter == nullptr});
}

// Returns a malloc'd copy, as the C# side's marshaller would; the caller frees it.
inline char* StringCallbackA(const char* text) {
  ExportRecorder::Instance().Report({"string", 0, text, true});
  return strdup(text);
}
inline char* StringCallbackB(const char* text) {
  ExportRecorder::Instance().Report({"string", 1, text, true});
  return strdup(text);
}

template <int Slot>
void Delegate(void* controller) {
  ExportRecorder::Instance().Call(Slot, controller);
}

inline void RegisterAll() {
  SWIGRegisterExceptionCallbacks_Tarq(ExceptionEntry<0>, ExceptionEntry<1>, ExceptionEntry<2>, ExceptionEntry<3>,
                                      ExceptionEntry<4>, ExceptionEntry<5>, ExceptionEntry<6>, ExceptionEntry<7>,
                                      ExceptionEntry<8>, ExceptionEntry<9>, ExceptionEntry<10>);
  SWIGRegisterExceptionArgumentCallbacks_Tarq(ArgumentEntry<0>, ArgumentEntry<1>, ArgumentEntry<2>);
  SWIGRegisterStringCallback_Tarq(StringCallbackA);
}

inline void UnregisterAll() {
  SWIGRegisterExceptionCallbacks_Tarq(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  SWIGRegisterExceptionArgumentCallbacks_Tarq(nullptr, nullptr, nullptr);
  SWIGRegisterStringCallback_Tarq(nullptr);
}

// Connects the recording delegate of every slot whose bit is set in `mask` (bit k: slot k).
inline void ConnectDelegates(void* listener, unsigned mask) {
  using Tarq::CSharp::ListenerDelegate;
  const ListenerDelegate all[11] = {Delegate<0>, Delegate<1>, Delegate<2>, Delegate<3>, Delegate<4>, Delegate<5>,
                                    Delegate<6>, Delegate<7>, Delegate<8>, Delegate<9>, Delegate<10>};
  ListenerDelegate chosen[11];
  for (int k = 0; k < 11; ++k)
    chosen[k] = (mask >> k) & 1u ? all[k] : nullptr;
  CSharp_Listener_director_connect(listener, chosen[0], chosen[1], chosen[2], chosen[3], chosen[4], chosen[5],
                                   chosen[6], chosen[7], chosen[8], chosen[9], chosen[10]);
}

inline constexpr unsigned kAllDelegates = (1u << 11) - 1;
inline constexpr int kOnInit = 0, kOnConnect = 1, kOnDisconnect = 2, kOnExit = 3, kOnFrame = 4, kOnServiceConnect = 7;

// The process's private socket directory, announced through TARQ_SOCKET_DIR before the first
// controller looks for the service.
inline const std::string& SocketDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/tqcXXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made != nullptr ? made : "";
    setenv("TARQ_SOCKET_DIR", path.c_str(), 1);
    return path;
  }();
  return directory;
}

// Owns a pointer returned by an export and frees it with the matching delete export.
template <void (*Delete)(void*)>
struct Owned {
  void* pointer = nullptr;
  explicit Owned(void* p) : pointer(p) {}
  ~Owned() { Delete(pointer); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  void* get() const { return pointer; }
};

}  // namespace tarq_test
