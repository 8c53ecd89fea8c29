#pragma once

// The exports of BugReport, one line each in the form of csharp/ExportTable.h: shape, then the
// shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

#define TARQ_CSHARP_BUG_REPORT_EXPORTS(X)            \
  X(NEW, BugReport, CSharp_new_BugReport)            \
  X(DELETE, BugReport)                               \
  X(UPCAST, BugReport, Interface)                    \
  X(BOOL, BugReport, BeginRecording, beginRecording) \
  X(BOOL, BugReport, EndRecording, endRecording)     \
  X(BOOL, BugReport, IsActive_get, isActive)         \
  X(VALUE, BugReport, Progress_get, float, progress) \
  X(VALUE, BugReport, Duration_get, float, duration)

TARQ_CSHARP_BUG_REPORT_EXPORTS(TARQ_CSHARP_DECLARE)
