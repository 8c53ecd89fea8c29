#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "injectory/AutoPacketFactory.h"

namespace tarq_test {

// Decoration types of the tests.
struct Alpha {
  int v = 0;
};
struct Beta {
  int v = 0;
};

inline AutoFilterDescriptorInput In(const std::type_info& t, int32_t shift = 0) {
  return {true, false, false, false, &t, shift};
}
inline AutoFilterDescriptorInput Opt(const std::type_info& t, int32_t shift = 0) {
  return {true, false, true, false, &t, shift};
}
inline AutoFilterDescriptorInput Many(const std::type_info& t) { return {true, false, false, true, &t, 0}; }
inline AutoFilterDescriptorInput Out(const std::type_info& t) { return {false, true, false, false, &t, 0}; }

// A filter object: counts its calls, remembers the calling threads and runs an optional body.
struct Probe {
  std::function<void(AutoPacket&)> body;
  std::atomic<int> calls{0};
  std::mutex lock;
  std::vector<std::thread::id> threads;

  static void Call(const AnySharedPointer& object, AutoPacket& packet) {
    Probe& self = *object.As<Probe>();
    {
      std::lock_guard<std::mutex> lk(self.lock);
      self.threads.push_back(std::this_thread::get_id());
    }
    ++self.calls;
    if (self.body)
      self.body(packet);
  }
};

// A started factory without a context (the runnable's token is a plain object whose release the
// tests can observe), and helpers that keep filter signatures alive as long as the fixture.
class PacketTest : public ::testing::Test {
protected:
  void SetUp() override { Restart(); }
  void TearDown() override { factory->StopNow(); }

  void Restart() {
    if (factory)
      factory->StopNow();
    factory = std::make_shared<AutoPacketFactory>();
    contextToken = std::make_shared<CoreObject>();
    contextTokenWatch = contextToken;
    factory->Start(std::move(contextToken));
  }

  const AutoFilterDescriptorInput* Sig(std::vector<AutoFilterDescriptorInput> inputs) {
    inputs.push_back(AutoFilterDescriptorInput{});
    signatures.push_back(std::move(inputs));
    return signatures.back().data();
  }

  AutoFilterDescriptor Filter(const std::shared_ptr<Probe>& probe, const AutoFilterDescriptorInput* sig,
                              int32_t priority = 0x4000, bool excludedFromImmediate = false,
                              const std::type_info* identity = &typeid(Probe)) {
    return AutoFilterDescriptor(identity, &Probe::Call, AnySharedPointer(probe), sig, priority, excludedFromImmediate);
  }

  // Subscribes a new probe with the given inputs to the factory.
  std::shared_ptr<Probe> Subscribe(std::vector<AutoFilterDescriptorInput> inputs, int32_t priority = 0x4000,
                                   std::function<void(AutoPacket&)> body = {}) {
    auto probe = std::make_shared<Probe>();
    probe->body = std::move(body);
    factory->Subscribe(Filter(probe, Sig(std::move(inputs)), priority));
    return probe;
  }

  std::shared_ptr<AutoPacketFactory> factory;
  std::shared_ptr<CoreObject> contextToken;
  std::weak_ptr<CoreObject> contextTokenWatch;
  std::deque<std::vector<AutoFilterDescriptorInput>> signatures;
};

inline DecorationKey Key(const std::type_info& t, bool optional = false, int32_t shift = 0) {
  return DecorationKey(&t, optional, shift);
}

// A few seconds for `future` to finish. A thread still blocked after that cannot be joined, so
// the test binary ends there, as a failure, instead of hanging.
template <class T>
void FinishesOrAbort(std::future<T>& future, const char* what) {
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: aborting\n", what);
    std::abort();
  }
}

inline std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tarq_test
