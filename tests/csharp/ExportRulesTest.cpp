// The rules every export keeps, and the listener director, driven the way the C# side drives them:
// plain C functions as callbacks and delegates.

#include <atomic>
#include <climits>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/Export.h"
#include "csharp/Exports.h"
#include "tests/csharp/ExportRecorder.h"

namespace tarq_test {
namespace {

using Tarq::CSharp::Guarded;

class ExportRulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    SocketDirectory();
    ExportRecorder::Instance().Reset();
    RegisterAll();
  }
  void TearDown() override { RegisterAll(); }

  static std::vector<Reported> Reports() { return ExportRecorder::Instance().Reports(); }
};

// What escapes an export's body is reported through the entry of its kind and the export returns
// its failure result; nothing crosses the C boundary.
TEST_F(ExportRulesTest, GuardReportsEachExceptionKindAndReturnsTheFailureResult) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    int entry;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, 8, std::bad_alloc().what()},
      {"std::exception", [] { throw std::runtime_error("no calibration"); }, 0, "no calibration"},
      {"other", [] { throw 42; }, 10, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRecorder::Instance().Reset();
    EXPECT_EQ(nullptr, Guarded<void*>([&]() -> void* {
                c.raise();
                return this;
              }));
    EXPECT_EQ(0u, Guarded<uint32_t>([&]() -> uint32_t {
                c.raise();
                return 1;
              }));
    EXPECT_EQ(0.0f, Guarded<float>([&]() -> float {
                c.raise();
                return 1.5f;
              }));
    Guarded<void>([&] { c.raise(); });
    // A by-value result whose member throws: the block already allocated for it is released
    // (the leak checker of the sanitizer build would report it otherwise).
    EXPECT_EQ(nullptr, Guarded<void*>([&]() -> void* {
                return Tarq::CSharp::NewResult([&] {
                  c.raise();
                  return Tarq::Vector(1, 2, 3);
                });
              }));
    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(5u, reports.size());
    for (const Reported& reported : reports) {
      EXPECT_EQ("exception", reported.kind);
      EXPECT_EQ(c.entry, reported.entry);
      EXPECT_EQ(c.text, reported.text);
    }
  }

  // Without registered callbacks the failure result still comes back, and nothing is called.
  UnregisterAll();
  ExportRecorder::Instance().Reset();
  EXPECT_EQ(0u, Guarded<uint32_t>([]() -> uint32_t { throw std::runtime_error("x"); }));
  EXPECT_TRUE(Reports().empty());
}

// Each reference argument is checked in parameter order; the first null one is reported through
// the null-argument entry with its exact text and a null second argument, and the member is not
// called.
TEST_F(ExportRulesTest, NullReferenceArgumentsGiveTheExactTextsAndTheFailureResult) {
  Owned<CSharp_delete_Controller> controller(CSharp_new_Controller__SWIG_0());
  Owned<CSharp_delete_Listener> listener(CSharp_new_Listener());
  ConnectDelegates(listener.get(), kAllDelegates);
  ASSERT_NE(nullptr, controller.get());
  ExportRecorder::Instance().Reset();

  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the export returned its failure result
    const char* text;
  };
  const char* const kListenerNull = "Tarq::Listener & type is null";
  const char* const kControllerNull = "Tarq::Controller const & type is null";
  std::vector<Case> cases = {
      {"AddListener", [&] { return CSharp_Controller_AddListener(controller.get(), nullptr) == 0; }, kListenerNull},
      {"RemoveListener", [&] { return CSharp_Controller_RemoveListener(controller.get(), nullptr) == 0; },
       kListenerNull},
      {"new Controller with listener", [&] { return CSharp_new_Controller__SWIG_1(nullptr) == nullptr; },
       kListenerNull},
  };
  using Callback = void (*)(void*, void*);
  const std::vector<std::pair<const char*, std::pair<Callback, Callback>>> callbacks = {
      {"OnInit", {CSharp_Listener_OnInit, CSharp_Listener_OnInitSwigExplicitListener}},
      {"OnConnect", {CSharp_Listener_OnConnect, CSharp_Listener_OnConnectSwigExplicitListener}},
      {"OnDisconnect", {CSharp_Listener_OnDisconnect, CSharp_Listener_OnDisconnectSwigExplicitListener}},
      {"OnExit", {CSharp_Listener_OnExit, CSharp_Listener_OnExitSwigExplicitListener}},
      {"OnFrame", {CSharp_Listener_OnFrame, CSharp_Listener_OnFrameSwigExplicitListener}},
      {"OnFocusGained", {CSharp_Listener_OnFocusGained, CSharp_Listener_OnFocusGainedSwigExplicitListener}},
      {"OnFocusLost", {CSharp_Listener_OnFocusLost, CSharp_Listener_OnFocusLostSwigExplicitListener}},
      {"OnServiceConnect", {CSharp_Listener_OnServiceConnect, CSharp_Listener_OnServiceConnectSwigExplicitListener}},
      {"OnServiceDisconnect",
       {CSharp_Listener_OnServiceDisconnect, CSharp_Listener_OnServiceDisconnectSwigExplicitListener}},
      {"OnDeviceChange", {CSharp_Listener_OnDeviceChange, CSharp_Listener_OnDeviceChangeSwigExplicitListener}},
      {"OnImages", {CSharp_Listener_OnImages, CSharp_Listener_OnImagesSwigExplicitListener}},
  };
  for (const auto& [name, pair] : callbacks) {
    const auto [virtualCall, explicitCall] = pair;
    cases.push_back(
        {name, [&, virtualCall = virtualCall] { return virtualCall(listener.get(), nullptr), true; }, kControllerNull});
    cases.push_back({name, [&, explicitCall = explicitCall] { return explicitCall(listener.get(), nullptr), true; },
                     kControllerNull});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRecorder::Instance().Reset();
    EXPECT_TRUE(c.call());
    const std::vector<Reported> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("argument", reports[0].kind);
    EXPECT_EQ(1, reports[0].entry);
    EXPECT_EQ(c.text, reports[0].text);
    EXPECT_TRUE(reports[0].secondArgumentNull);
    EXPECT_TRUE(ExportRecorder::Instance().Calls().empty()) << "a delegate ran";
  }

  // Without a null-argument callback there is just the failure result.
  SWIGRegisterExceptionArgumentCallbacks_Tarq(nullptr, nullptr, nullptr);
  ExportRecorder::Instance().Reset();
  EXPECT_EQ(0u, CSharp_Controller_AddListener(controller.get(), nullptr));
  EXPECT_EQ(nullptr, CSharp_new_Controller__SWIG_1(nullptr));
  EXPECT_TRUE(Reports().empty());
}

// Text goes out through whichever string callback is registered last; without one the result is
// null.
TEST_F(ExportRulesTest, TextResultsUseTheStringCallbackRegisteredLast) {
  Owned<CSharp_delete_Frame> frame(CSharp_new_Frame());
  struct Case {
    Tarq::CSharp::StringCallback callback;
    int expectedEntry;  // -1: no callback, null result
  };
  for (const Case& c : {Case{StringCallbackA, 0}, Case{StringCallbackB, 1}, Case{nullptr, -1}}) {
    ExportRecorder::Instance().Reset();
    SWIGRegisterStringCallback_Tarq(c.callback);
    char* text = CSharp_Frame_ToString(frame.get());
    const std::vector<Reported> reports = Reports();
    if (c.expectedEntry < 0) {
      EXPECT_EQ(nullptr, text);
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("Invalid Frame", text);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.expectedEntry, reports[0].entry);
    free(text);
  }
}

// Registering callbacks again while exports use them is safe: each text result goes through the
// old or the new string callback, never a torn or null one.
TEST_F(ExportRulesTest, ReRegisteringWhileExportsRunIsSafe) {
  Owned<CSharp_delete_Frame> frame(CSharp_new_Frame());
  std::atomic<bool> stop{false};
  std::thread registering([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      SWIGRegisterStringCallback_Tarq(i % 2 == 0 ? StringCallbackA : StringCallbackB);
      RegisterAll();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    char* text = CSharp_Frame_ToString(frame.get());
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("Invalid Frame", text);
    free(text);
  }
  stop = true;
  registering.join();
}

// The director runs exactly the delegates connected last, with the controller's address; the
// explicit exports never run a delegate; connecting again replaces all eleven slots.
TEST_F(ExportRulesTest, DirectorRunsTheDelegatesConnectedLast) {
  Owned<CSharp_delete_Controller> controller(CSharp_new_Controller__SWIG_0());
  Owned<CSharp_delete_Listener> listener(CSharp_new_Listener());
  using Callback = void (*)(void*, void*);
  const Callback virtualCalls[11] = {
      CSharp_Listener_OnInit,         CSharp_Listener_OnConnect,        CSharp_Listener_OnDisconnect,
      CSharp_Listener_OnExit,         CSharp_Listener_OnFrame,          CSharp_Listener_OnFocusGained,
      CSharp_Listener_OnFocusLost,    CSharp_Listener_OnServiceConnect, CSharp_Listener_OnServiceDisconnect,
      CSharp_Listener_OnDeviceChange, CSharp_Listener_OnImages};
  const Callback explicitCalls[11] = {CSharp_Listener_OnInitSwigExplicitListener,
                                      CSharp_Listener_OnConnectSwigExplicitListener,
                                      CSharp_Listener_OnDisconnectSwigExplicitListener,
                                      CSharp_Listener_OnExitSwigExplicitListener,
                                      CSharp_Listener_OnFrameSwigExplicitListener,
                                      CSharp_Listener_OnFocusGainedSwigExplicitListener,
                                      CSharp_Listener_OnFocusLostSwigExplicitListener,
                                      CSharp_Listener_OnServiceConnectSwigExplicitListener,
                                      CSharp_Listener_OnServiceDisconnectSwigExplicitListener,
                                      CSharp_Listener_OnDeviceChangeSwigExplicitListener,
                                      CSharp_Listener_OnImagesSwigExplicitListener};

  struct Case {
    const char* name;
    bool connect;
    unsigned connected;  // bit k: delegate k connected
  };
  const Case cases[] = {
      {"new director: none", false, 0},
      {"only onFrame", true, 1u << kOnFrame},
      {"all eleven", true, kAllDelegates},
      {"reconnect with only onInit and onImages", true, (1u << kOnInit) | (1u << 10)},
      {"reconnect with none", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connect)
      ConnectDelegates(listener.get(), c.connected);
    ExportRecorder::Instance().Reset();
    for (int k = 0; k < 11; ++k) {
      explicitCalls[k](listener.get(), controller.get());
    }
    EXPECT_TRUE(ExportRecorder::Instance().Calls().empty()) << "an explicit export ran a delegate";
    for (int k = 0; k < 11; ++k) {
      virtualCalls[k](listener.get(), controller.get());
    }
    const std::vector<DelegateCall> calls = ExportRecorder::Instance().Calls();
    std::vector<int> slots;
    for (const DelegateCall& call : calls) {
      slots.push_back(call.slot);
      EXPECT_EQ(controller.get(), call.controller);
      EXPECT_EQ(std::this_thread::get_id(), call.thread);
    }
    std::vector<int> expected;
    for (int k = 0; k < 11; ++k)
      if ((c.connected >> k) & 1u)
        expected.push_back(k);
    EXPECT_EQ(expected, slots);
  }
  EXPECT_TRUE(Reports().empty());
}

// A listener that is not a director, or null, is left alone by director_connect.
TEST_F(ExportRulesTest, DirectorConnectIgnoresNullAndPlainListeners) {
  Owned<CSharp_delete_Controller> controller(CSharp_new_Controller__SWIG_0());
  struct Plain : Tarq::Listener {
    int frames = 0;
    void onFrame(const Tarq::Controller&) override { ++frames; }
  };
  auto* plain = new Plain();
  ConnectDelegates(nullptr, kAllDelegates);
  ConnectDelegates(static_cast<Tarq::Listener*>(plain), kAllDelegates);
  CSharp_Listener_OnFrame(static_cast<Tarq::Listener*>(plain), controller.get());
  CSharp_Listener_OnInit(static_cast<Tarq::Listener*>(plain), controller.get());
  EXPECT_EQ(1, plain->frames);
  EXPECT_TRUE(ExportRecorder::Instance().Calls().empty());
  EXPECT_TRUE(Reports().empty());
  // Deleting through the export runs the virtual destructor of whatever listener it is.
  CSharp_delete_Listener(static_cast<Tarq::Listener*>(plain));
  CSharp_delete_Listener(nullptr);
  CSharp_delete_Controller(nullptr);
  CSharp_delete_Frame(nullptr);
}

// The serialisation trio: the bytes written are exactly the length reported; a null buffer, null
// data with a length, and a length the C# side could only have meant as negative change nothing.
TEST_F(ExportRulesTest, FrameSerialisationKeepsToTheReportedLengthAndRefusesBadInput) {
  Owned<CSharp_delete_Frame> frame(CSharp_new_Frame());
  const unsigned int length = CSharp_Frame_SerializeLength_get(frame.get());
  ASSERT_GT(length, 0u);
  std::vector<unsigned char> buffer(length + 16, 0xAB);
  CSharp_Frame_SerializeWithArg(frame.get(), buffer.data());
  for (unsigned int i = length; i < buffer.size(); ++i)
    ASSERT_EQ(0xAB, buffer[i]) << "written past the reported length at " << i;
  EXPECT_EQ(0x73, buffer[0]);
  CSharp_Frame_SerializeWithArg(frame.get(), nullptr);

  const unsigned char bytes[4] = {0x73, 0x01, 0x00, 0x00};
  struct Case {
    const char* name;
    const unsigned char* data;
    unsigned int length;
  };
  for (const Case& c : {Case{"null data with a length", nullptr, 5},
                        Case{"length above INT_MAX", bytes, static_cast<unsigned int>(INT_MAX) + 1u},
                        Case{"largest unsigned length", bytes, UINT_MAX}}) {
    SCOPED_TRACE(c.name);
    ExportRecorder::Instance().Reset();
    CSharp_Frame_DeserializeWithLength(frame.get(), c.data, c.length);
    EXPECT_TRUE(Reports().empty());
    std::vector<unsigned char> after(length, 0);
    ASSERT_EQ(length, CSharp_Frame_SerializeLength_get(frame.get()));
    CSharp_Frame_SerializeWithArg(frame.get(), after.data());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), buffer.begin()));
  }
}

}  // namespace
}  // namespace tarq_test
