/*
 * Lists every Controller export as an X-macro, from construction and listener management to
 * connection state, policy flags, frames and gestures. Each line's first field names its shape.
 * NEW and NEW_FROM take the class, the export name and, for NEW_FROM, the class of the constructor
 * argument. DELETE takes the class and UPCAST a base class. BOOL and OBJECT give the class, the
 * export name and the member, and VALUE adds the result type before the member. The FUNCTION lines
 * are implemented by hand in csharp/ControllerExports.cpp.
 */
#pragma once

// The exports of Controller, one line each in the form of csharp/ExportTable.h: shape, then the
// shape's arguments (class, export name, member). Policy flags and gesture types cross as int.

#include "csharp/ExportTable.h"

// Accessors for Config, BugReport and the other sub-objects use the OBJECT shape, while
// PolicyFlags_get returns the raw flag word as int through VALUE.
#define TARQ_CSHARP_CONTROLLER_EXPORTS(X)                                                                   \
  X(NEW, Controller, CSharp_new_Controller__SWIG_0)                                                         \
  /* A listener's onInit that throws goes to the guard; the new-expression has released the block. */       \
  X(NEW_FROM, Controller, CSharp_new_Controller__SWIG_1, Listener)                                          \
  X(DELETE, Controller)                                                                                     \
  X(UPCAST, Controller, Interface)                                                                          \
  X(FUNCTION, uint32_t, CSharp_Controller_AddListener, (void* controller, void* listener))                  \
  X(FUNCTION, uint32_t, CSharp_Controller_RemoveListener, (void* controller, void* listener))               \
  X(BOOL, Controller, IsServiceConnected, isServiceConnected)                                               \
  X(BOOL, Controller, IsConnected_get, isConnected)                                                         \
  X(BOOL, Controller, HasFocus_get, hasFocus)                                                               \
  X(VALUE, Controller, PolicyFlags_get, int, policyFlags)                                                   \
  X(OBJECT, Controller, Config_get, config)                                                                 \
  X(OBJECT, Controller, BugReport_get, bugReport)                                                           \
  X(OBJECT, Controller, Devices_get, devices)                                                               \
  X(OBJECT, Controller, LocatedScreens_get, locatedScreens)                                                 \
  X(OBJECT, Controller, Images_get, images)                                                                 \
  X(OBJECT, Controller, TrackedQuad_get, trackedQuad)                                                       \
  X(FUNCTION, void, CSharp_Controller_SetPolicyFlags, (void* controller, int flags))                        \
  X(FUNCTION, void, CSharp_Controller_SetPolicy, (void* controller, int flag))                              \
  X(FUNCTION, void, CSharp_Controller_ClearPolicy, (void* controller, int flag))                            \
  X(FUNCTION, uint32_t, CSharp_Controller_IsPolicySet, (void* controller, int flag))                        \
  X(FUNCTION, void*, CSharp_Controller_Frame__SWIG_0, (void* controller, int history))                      \
  X(FUNCTION, void*, CSharp_Controller_Frame__SWIG_1, (void* controller))                                   \
  X(FUNCTION, void, CSharp_Controller_EnableGesture__SWIG_0, (void* controller, int type, uint32_t enable)) \
  X(FUNCTION, void, CSharp_Controller_EnableGesture__SWIG_1, (void* controller, int type))                  \
  X(FUNCTION, uint32_t, CSharp_Controller_IsGestureEnabled, (void* controller, int type))

// Produces the declarations for every Controller export in the list, hand-written ones included.
TARQ_CSHARP_CONTROLLER_EXPORTS(TARQ_CSHARP_DECLARE)
