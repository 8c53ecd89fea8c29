/*
 * Defines both framework error classes' destructors out of line.
 */
#include "injectory/InjectoryError.h"

injectory_error::~injectory_error() = default;

dispatch_aborted_exception::~dispatch_aborted_exception() = default;
