// Exports of the lists of frame parts: PointableList, FingerList, ToolList and HandList.

#include "csharp/ExportTable.h"
#include "csharp/ExportsA.h"

using namespace Tarq::CSharp;

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, PointableList)
TARQ_CSHARP_LIST_SELECTION(TARQ_CSHARP_DEFINE, PointableList)
TARQ_CSHARP_LIST_APPEND(PointableList, Append__SWIG_0, PointableList)
TARQ_CSHARP_LIST_APPEND(PointableList, Append__SWIG_1, FingerList)
TARQ_CSHARP_LIST_APPEND(PointableList, Append__SWIG_2, ToolList)
TARQ_CSHARP_METHOD(PointableList, Extended, extended)

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, FingerList)
TARQ_CSHARP_LIST_SELECTION(TARQ_CSHARP_DEFINE, FingerList)
TARQ_CSHARP_LIST_APPEND(FingerList, Append, FingerList)
TARQ_CSHARP_METHOD(FingerList, Extended, extended)
TARQ_CSHARP_METHOD_WITH(FingerList, FingerType, fingerType, int, Tarq::Finger::Type)

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, ToolList)
TARQ_CSHARP_LIST_SELECTION(TARQ_CSHARP_DEFINE, ToolList)
TARQ_CSHARP_LIST_APPEND(ToolList, Append, ToolList)

TARQ_CSHARP_LIST(TARQ_CSHARP_DEFINE, HandList)
TARQ_CSHARP_LIST_SELECTION(TARQ_CSHARP_DEFINE, HandList)
TARQ_CSHARP_LIST_APPEND(HandList, Append, HandList)
