/*
 * Lists the three exports the C# side calls to hand over its callbacks, as an X-macro that the
 * header expands with TARQ_CSHARP_DECLARE and that csharp/CallbackExports.cpp implements by hand.
 * Each FUNCTION line gives the return type, the export name and the full parenthesised parameter
 * list. The parameter order is what fixes each callback's slot in the tables, so it must match the
 * array order in the definitions.
 */
#pragma once

// The exports through which the C# side registers its callbacks, in the form of
// csharp/ExportTable.h: eleven exception callbacks, three argument-exception callbacks and the
// string callback.

#include "csharp/ExportTable.h"

// Parameter types are fully qualified because the list expands at global scope, outside namespace
// Tarq::CSharp.
#define TARQ_CSHARP_CALLBACK_EXPORTS(X)                                                                          \
  X(FUNCTION, void, SWIGRegisterExceptionCallbacks_Tarq,                                                         \
    (::Tarq::CSharp::ExceptionCallback application, ::Tarq::CSharp::ExceptionCallback arithmetic,                \
     ::Tarq::CSharp::ExceptionCallback divideByZero, ::Tarq::CSharp::ExceptionCallback indexOutOfRange,          \
     ::Tarq::CSharp::ExceptionCallback invalidCast, ::Tarq::CSharp::ExceptionCallback invalidOperation,          \
     ::Tarq::CSharp::ExceptionCallback io, ::Tarq::CSharp::ExceptionCallback nullReference,                      \
     ::Tarq::CSharp::ExceptionCallback outOfMemory, ::Tarq::CSharp::ExceptionCallback overflow,                  \
     ::Tarq::CSharp::ExceptionCallback system))                                                                  \
  X(FUNCTION, void, SWIGRegisterExceptionArgumentCallbacks_Tarq,                                                 \
    (::Tarq::CSharp::ArgumentExceptionCallback argument, ::Tarq::CSharp::ArgumentExceptionCallback argumentNull, \
     ::Tarq::CSharp::ArgumentExceptionCallback argumentOutOfRange))                                              \
  X(FUNCTION, void, SWIGRegisterStringCallback_Tarq, (::Tarq::CSharp::StringCallback callback))

// Produces the declarations of all three registration exports from the list above.
TARQ_CSHARP_CALLBACK_EXPORTS(TARQ_CSHARP_DECLARE)
