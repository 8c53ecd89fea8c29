/*
 * Gives calibration_exception its one out-of-line destructor, anchoring its type information.
 */
#include "calibration/CalibrationException.h"

calibration_exception::~calibration_exception() = default;
