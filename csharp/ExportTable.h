#pragma once

// The form of the export tables. Each class group lists its exports once, in the table macro
// TARQ_CSHARP_<GROUP>_EXPORTS(X) of csharp/<Group>Exports.h, one line per export:
//
//   X(PROPERTY, Hand, PalmPosition, palmPosition)    CSharp_Hand_PalmPosition_get calls palmPosition()
//     shape     class  export name   member
//
// The shape names a pair of macros of csharp/ExportFamilies.h or csharp/ExportForms.h (or of the
// group's own files, for a shape only that group has): TARQ_CSHARP_SIGNATURE_<SHAPE>, the
// exported function's head, and TARQ_CSHARP_<SHAPE>, the head with its body; the line's other
// arguments are theirs. A line such as TARQ_CSHARP_LIST(X, HandList) adds the lines several classes
// share.
//
// The group's header runs its table with TARQ_CSHARP_DECLARE, which declares every export (the
// tests see them all through csharp/Exports.h); the group's source runs it with
// TARQ_CSHARP_DEFINE, which defines them.
//
// An export with a body of its own is a FUNCTION line with its result, full name and parameters:
//
//   X(FUNCTION, float, CSharp_Screen_DistanceToPoint, (void* screen, void* point))
//
// The table declares it and the group's source defines it by hand; the compiler holds the two to
// one signature, and -Wmissing-declarations refuses an export the table leaves out.

#include "csharp/Export.h"
#include "csharp/ExportFamilies.h"
#include "csharp/ExportForms.h"

#define TARQ_CSHARP_DECLARE(Shape, ...) TARQ_CSHARP_SIGNATURE_##Shape(__VA_ARGS__);
#define TARQ_CSHARP_DEFINE(Shape, ...) TARQ_CSHARP_##Shape(__VA_ARGS__)

// An export whose definition is written out in its group's source.
#define TARQ_CSHARP_SIGNATURE_FUNCTION(Result, Name, Parameters) TARQ_CSHARP_EXPORT Result Name Parameters
#define TARQ_CSHARP_FUNCTION(Result, Name, Parameters)
