// Hand and Arm exports, all of shapes the table names.

#include "csharp/HandExports.h"

TARQ_CSHARP_HAND_EXPORTS(TARQ_CSHARP_DEFINE)
