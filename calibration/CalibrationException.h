#pragma once

#include <exception>

#include "injectory/Export.h"

// The calibration layer's error: a bad calibration record, bad carrier bytes or an image
// without calibration. It carries a message text with static lifetime, never copied or freed.
// Applications catch it across the library boundary, so its type information stays visible.
class TARQ_EXPORT calibration_exception : public std::exception {
public:
  // `message` must outlive every copy of the exception (a string literal).
  explicit calibration_exception(const char* message) noexcept : message_(message) {}
  // Defined out of line, so the type information has one home (CalibrationException.cpp).
  ~calibration_exception() override;

  const char* what() const noexcept override { return message_; }

private:
  const char* message_;
};
