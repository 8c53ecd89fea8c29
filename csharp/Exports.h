#pragma once

// Declarations of every flat export of libTarqCSharp, from the tables of the class groups, for
// the tests and benchmarks. Every object argument and result is an untyped pointer to the library
// object; bools are 32-bit unsigned; enumerations are ints; text results are whatever the string
// callback returned.

#include "csharp/BugReportExports.h"
#include "csharp/CallbackExports.h"
#include "csharp/ConfigExports.h"
#include "csharp/ControllerExports.h"
#include "csharp/DeviceExports.h"
#include "csharp/FrameExports.h"
#include "csharp/GestureExports.h"
#include "csharp/HandExports.h"
#include "csharp/ImageExports.h"
#include "csharp/InterfaceExports.h"
#include "csharp/ListenerExports.h"
#include "csharp/PointableExports.h"
#include "csharp/SpaceExports.h"
#include "csharp/TrackingListExports.h"
#include "csharp/VectorExports.h"
