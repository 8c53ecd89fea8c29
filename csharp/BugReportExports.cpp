// BugReport exports, all of shapes the table names.

#include "csharp/BugReportExports.h"

TARQ_CSHARP_BUG_REPORT_EXPORTS(TARQ_CSHARP_DEFINE)
