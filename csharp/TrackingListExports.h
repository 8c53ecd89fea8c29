/*
 * Declares the C# exports of the four list types of tracked frame parts from one X-macro table.
 * This header expands the table with TARQ_CSHARP_DECLARE, and csharp/TrackingListExports.cpp
 * expands the same table with TARQ_CSHARP_DEFINE, so a declaration and its definition both come
 * from the same row.
 */
#pragma once

// The exports of the lists of frame parts (PointableList, FingerList, ToolList and HandList), one
// line each in the form of csharp/ExportTable.h: shape, then the shape's arguments (class, export
// name, member).

#include "csharp/ExportTable.h"

// Every list gets the rows of TARQ_CSHARP_LIST and TARQ_CSHARP_LIST_SELECTION, then its own Append
// rows. Only PointableList has three Append overloads, numbered __SWIG_0 to __SWIG_2, which take a
// PointableList, a FingerList or a ToolList. Extended is exported for PointableList and FingerList
// only. FingerType is the one METHOD_WITH row, and it carries int and Tarq::Finger::Type as its
// extra arguments. Adding a row here adds both the declaration and the definition.
#define TARQ_CSHARP_TRACKING_LIST_EXPORTS(X)                                  \
  TARQ_CSHARP_LIST(X, PointableList)                                          \
  TARQ_CSHARP_LIST_SELECTION(X, PointableList)                                \
  X(LIST_APPEND, PointableList, Append__SWIG_0, PointableList)                \
  X(LIST_APPEND, PointableList, Append__SWIG_1, FingerList)                   \
  X(LIST_APPEND, PointableList, Append__SWIG_2, ToolList)                     \
  X(METHOD, PointableList, Extended, extended)                                \
  /* FingerList */                                                            \
  TARQ_CSHARP_LIST(X, FingerList)                                             \
  TARQ_CSHARP_LIST_SELECTION(X, FingerList)                                   \
  X(LIST_APPEND, FingerList, Append, FingerList)                              \
  X(METHOD, FingerList, Extended, extended)                                   \
  X(METHOD_WITH, FingerList, FingerType, fingerType, int, Tarq::Finger::Type) \
  /* ToolList */                                                              \
  TARQ_CSHARP_LIST(X, ToolList)                                               \
  TARQ_CSHARP_LIST_SELECTION(X, ToolList)                                     \
  X(LIST_APPEND, ToolList, Append, ToolList)                                  \
  /* HandList */                                                              \
  TARQ_CSHARP_LIST(X, HandList)                                               \
  TARQ_CSHARP_LIST_SELECTION(X, HandList)                                     \
  X(LIST_APPEND, HandList, Append, HandList)

// Expands each row through the declaring form.
TARQ_CSHARP_TRACKING_LIST_EXPORTS(TARQ_CSHARP_DECLARE)
