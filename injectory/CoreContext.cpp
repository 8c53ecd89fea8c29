#include "injectory/CoreContext.h"

// Interim: no context tree yet, so members are made without a context.
std::shared_ptr<CoreContext> CoreContext::GetCurrent() { return nullptr; }
