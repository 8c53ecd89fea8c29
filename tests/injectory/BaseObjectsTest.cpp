#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "injectory/DemangleTypeName.h"
#include "injectory/InjectoryError.h"
#include "injectory/TeardownNotifier.h"

namespace {

TEST(TeardownNotifier, RunsNewestFirstExactlyOnce) {
  std::string order;
  TeardownNotifier n;
  n.AddTeardownListener([&] { order += 'A'; });
  n.AddTeardownListener([&] { order += 'B'; });
  n.AddTeardownListener([&] { order += 'C'; });
  n.RunListeners();
  EXPECT_EQ(order, "CBA");
  n.RunListeners();
  EXPECT_EQ(order, "CBA");
  // A listener added after a run is run by the next one only.
  n.AddTeardownListener([&] { order += 'D'; });
  n.RunListeners();
  EXPECT_EQ(order, "CBAD");
}

TEST(TeardownNotifier, DestructorRunsListenersThatNeverRan) {
  int runs = 0;
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  {
    TeardownNotifier n;
    n.AddTeardownListener([&runs, p = std::move(captured)] { runs += *p == 7; });
  }
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(watch.expired()) << "the entry and its capture must be freed";
}

// Eight threads push while another keeps tearing down: every listener must run exactly once,
// none lost between the read of the head and its reset, none run twice.
TEST(TeardownNotifier, ConcurrentPushersWithConcurrentRunsLoseNothing) {
  constexpr int kThreads = 8, kPerThread = 2000;
  std::vector<std::atomic<int>> runs(kThreads * kPerThread);
  auto notifier = std::make_unique<TeardownNotifier>();
  std::atomic<int> pushersLeft{kThreads};
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t)
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int id = t * kPerThread + i;
        notifier->AddTeardownListener([&runs, id] { runs[id].fetch_add(1); });
      }
      pushersLeft.fetch_sub(1);
    });
  std::thread runner([&] {
    while (pushersLeft.load() > 0)
      notifier->RunListeners();
  });
  for (auto& p : pushers)
    p.join();
  runner.join();
  notifier.reset();  // runs whatever the runner did not reach
  for (size_t i = 0; i < runs.size(); ++i)
    ASSERT_EQ(runs[i].load(), 1) << "listener " << i;
}

TEST(FrameworkErrors, ClassesAndTexts) {
  struct Case {
    std::exception_ptr error;
    const char* text;
    bool aborted;
  };
  const Case cases[] = {
      {std::make_exception_ptr(injectory_error("Attempted to inject a non-injectable type")),
       "Attempted to inject a non-injectable type", false},
      {std::make_exception_ptr(dispatch_aborted_exception()), "Dispatch queue aborted", true},
      {std::make_exception_ptr(dispatch_aborted_exception("Thread was stopped before the function returned true")),
       "Thread was stopped before the function returned true", true},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const dispatch_aborted_exception& e) {
      EXPECT_TRUE(c.aborted);
      EXPECT_STREQ(e.what(), c.text);
    } catch (const injectory_error& e) {
      EXPECT_FALSE(c.aborted);
      EXPECT_STREQ(e.what(), c.text);
    }
    // Catchable as the standard base, with the same text.
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The framework's error is not a runtime_error: duplicate refusals use that class instead.
  static_assert(!std::is_base_of_v<std::runtime_error, injectory_error>);
  static_assert(std::is_base_of_v<injectory_error, dispatch_aborted_exception>);
}

struct OuterType {
  struct Inner {};
};
template <class T>
struct Holder {};

TEST(DemangleTypeName, Table) {
  struct LocalThing {};
  const std::string local = DemangleTypeName(typeid(LocalThing));
  EXPECT_NE(local.find("LocalThing"), std::string::npos) << local;

  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {DemangleTypeName(typeid(int)), "int"},
      {DemangleTypeName(typeid(OuterType::Inner)), "(anonymous namespace)::OuterType::Inner"},
      {DemangleTypeName(&typeid(Holder<double>)), "(anonymous namespace)::Holder<double>"},
      {DemangleTypeName(std::type_index(typeid(std::string))), DemangleTypeName(typeid(std::string))},
      {DemangleTypeName("*i"), "int"},                // the leading '*' of local names is skipped
      {DemangleTypeName("not a mangled name!"), ""},  // rejected names give an empty string
      {DemangleTypeName(static_cast<const char*>(nullptr)), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  EXPECT_NE(DemangleTypeName(typeid(std::string)).find("basic_string"), std::string::npos);
}

}  // namespace
