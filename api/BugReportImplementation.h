#pragma once

#include <atomic>

#include "api/LinkOperations.h"
#include "api/Tarq.h"
#include "injectory/Autowired.h"

// Only named here; the code that reads the table includes "protocol/Tarq_generated.h".
struct BugReportTable;

namespace Tarq {

// The state of a bug-report recording as the service last reported it, and the way to the link
// that sends start and stop requests. The state is written at construction and by the reset
// after a request that could not be sent; handles on one implementation may be read and used
// from several threads, so the fields are atomic.
class BugReportImplementation : public Interface::Implementation {
public:
  // Inactive, 0, 0.
  BugReportImplementation();
  // The state a bug-report table reports (absent fields read false or 0); null gives the
  // defaults.
  explicit BugReportImplementation(const BugReportTable* table);

  // Asks the link to start or stop recording. When the link is not running the state is reset
  // and false returned. Throws injectory_error when no link was found in the context that was
  // current at construction, nor added to it since.
  bool setRecording(bool start);

  bool isActive() const { return active_.load(std::memory_order_relaxed); }
  float progress() const { return progress_.load(std::memory_order_relaxed); }
  float duration() const { return duration_.load(std::memory_order_relaxed); }

private:
  Autowired<LinkOperations> link_;
  std::atomic<bool> active_{false};
  std::atomic<float> progress_{0.0f};
  std::atomic<float> duration_{0.0f};
};

// A new handle on the state `table` reports (the link makes one for each bug-report event).
BugReport makeBugReport(const BugReportTable* table);

}  // namespace Tarq
