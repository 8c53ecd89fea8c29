#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/LinkOperations.h"

namespace tarq_test {

// Stands in for the process-wide link: records what the configuration back end sends and the
// bug-report requests, and answers as the test sets it up.
//
// Lock order: mutex_ is innermost; the hooks set by SetDuringSend and SetOnFocusAsked run without it.
class FakeLink : public Tarq::LinkOperations {
public:
  bool HasFocus() const override {
    std::function<void()> asked;
    bool focus = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked = focusAsked_;
      focus = focus_;
    }
    if (asked)
      asked();
    return focus;
  }

  Tarq::SaveOutcome SendConfigSettings(const std::map<std::string, Value>& settings) override {
    std::function<void()> during;
    Tarq::SaveOutcome accept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (settings.empty())
        return Tarq::SaveOutcome::kAccepted;
      sent_.push_back(settings);
      during = duringSend_;
      accept = accept_;
    }
    if (during)
      during();
    return accept;
  }

  bool SetBugReport(bool start) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bugReportRequests_.push_back(start);
    return running_;
  }

  void SetFocus(bool focus) {
    std::lock_guard<std::mutex> lock(mutex_);
    focus_ = focus;
  }
  void SetAccept(bool accept) { SetOutcome(accept ? Tarq::SaveOutcome::kAccepted : Tarq::SaveOutcome::kRefused); }
  void SetOutcome(Tarq::SaveOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    accept_ = outcome;
  }
  void SetRunning(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = running;
  }
  // Runs on the asking thread whenever the focus is asked for.
  void SetOnFocusAsked(std::function<void()> asked) {
    std::lock_guard<std::mutex> lock(mutex_);
    focusAsked_ = std::move(asked);
  }
  // Runs on the sending thread while a send is in progress (after it was recorded).
  void SetDuringSend(std::function<void()> during) {
    std::lock_guard<std::mutex> lock(mutex_);
    duringSend_ = std::move(during);
  }

  // The non-empty maps sent so far, oldest first; the list is emptied.
  std::vector<std::map<std::string, Value>> TakeSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(sent_, {});
  }
  std::vector<bool> BugReportRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bugReportRequests_;
  }

private:
  mutable std::mutex mutex_;
  bool focus_ = false;
  Tarq::SaveOutcome accept_ = Tarq::SaveOutcome::kAccepted;
  bool running_ = true;
  std::function<void()> duringSend_;
  std::function<void()> focusAsked_;
  std::vector<std::map<std::string, Value>> sent_;
  std::vector<bool> bugReportRequests_;
};

}  // namespace tarq_test
