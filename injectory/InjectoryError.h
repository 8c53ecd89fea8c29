#pragma once
#include <exception>
#include <string>

#include "injectory/Export.h"

// The framework's own refusals, each with a fixed message.
class TARQ_EXPORT injectory_error : public std::exception {
public:
  explicit injectory_error(std::string message) : message_(std::move(message)) {}
  // Defined out of line, so the type information has one home (InjectoryError.cpp).
  ~injectory_error() override;
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// Thrown out of waits on a dispatch queue that was aborted, and out of a thread's WaitUntil once
// the thread was told to stop.
class TARQ_EXPORT dispatch_aborted_exception : public injectory_error {
public:
  dispatch_aborted_exception() : injectory_error("Dispatch queue aborted") {}
  explicit dispatch_aborted_exception(std::string message) : injectory_error(std::move(message)) {}
  ~dispatch_aborted_exception() override;
};
