// Exports of the lists of frame parts, all of shapes the table names.

#include "csharp/TrackingListExports.h"

TARQ_CSHARP_TRACKING_LIST_EXPORTS(TARQ_CSHARP_DEFINE)
