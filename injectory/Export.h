#pragma once

// Marks a class whose type information and virtual table must stay visible outside the shared
// libraries, although the build hides everything else: applications catch the framework's errors
// by type across libTarq, which needs the same type information on both sides. The libraries'
// version scripts then decide what is actually exported.
#define TARQ_EXPORT __attribute__((visibility("default")))
