/*
 * Backs the BugReport handle with a shared BugReportImplementation, built either with default
 * state or from a bug-report table, and forwards each handle call to it.
 */
#include <memory>

#include "api/BugReportImplementation.h"
#include "api/HandleModel.h"
#include "protocol/Tarq_generated.h"

namespace Tarq {

BugReportImplementation::BugReportImplementation() = default;

BugReportImplementation::BugReportImplementation(const BugReportTable* table) {
  if (table == nullptr)
    return;
  // Each field is stored and read on its own, so relaxed order is kept between them.
  active_.store(table->active(), std::memory_order_relaxed);
  progress_.store(table->progress(), std::memory_order_relaxed);
  duration_.store(table->duration(), std::memory_order_relaxed);
}

bool BugReportImplementation::setRecording(bool start) {
  // On success the held state is left as it was. Only a request the link could not send resets it
  // to inactive, 0, 0.
  if (link_->SetBugReport(start))
    return true;
  active_.store(false, std::memory_order_relaxed);
  progress_.store(0.0f, std::memory_order_relaxed);
  duration_.store(0.0f, std::memory_order_relaxed);
  return false;
}

BugReport makeBugReport(const BugReportTable* table) {
  return HandleAccess::share<BugReport>(std::make_shared<BugReportImplementation>(table));
}

TARQ_DEFINE_HANDLE_BINDING(BugReport, Interface)

BugReport::BugReport() : BugReport(HandleAccess::share<BugReport>(std::make_shared<BugReportImplementation>())) {}

namespace {
// The cast assumes the handle shares a BugReportImplementation, as makeBugReport and the default
// constructor create.
BugReportImplementation& reportOf(const BugReport& report) {
  return *static_cast<BugReportImplementation*>(report.reference());
}
}  // namespace

bool BugReport::beginRecording() { return reportOf(*this).setRecording(true); }
bool BugReport::endRecording() { return reportOf(*this).setRecording(false); }
bool BugReport::isActive() const { return reportOf(*this).isActive(); }
float BugReport::progress() const { return reportOf(*this).progress(); }
float BugReport::duration() const { return reportOf(*this).duration(); }

}  // namespace Tarq
