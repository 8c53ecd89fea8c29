// Pointable, Finger, Tool and Bone exports, all of shapes the table names.

#include "csharp/PointableExports.h"

TARQ_CSHARP_POINTABLE_EXPORTS(TARQ_CSHARP_DEFINE)
