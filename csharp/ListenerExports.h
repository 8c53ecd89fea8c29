/*
 * Lists every Listener export once, so the declarations below and the definitions in
 * csharp/ListenerExports.cpp come from the same rows. A C# listener is made with
 * CSharp_new_Listener, and CSharp_Listener_director_connect then fills the director's delegate
 * slots. From then on each library callback runs the matching delegate. Each callback also gets
 * two exports: one dispatches virtually and so reaches the delegate, and the other runs Listener's
 * own callback.
 */
#pragma once

// The exports of Listener, one line each in the form of csharp/ExportTable.h: shape, then the
// shape's arguments. A new Listener is always a director whose callbacks run the connected
// delegates.

#include "csharp/ExportTable.h"

// Shapes of this group only (their bodies are in csharp/ListenerExports.cpp):
// CSharp_Listener_<Name> calls the listener's virtual callback (the delegate on a director);
// CSharp_Listener_<Name>SwigExplicitListener runs Listener's own empty one.
#define TARQ_CSHARP_SIGNATURE_LISTENER_CALLBACK(Name, member) \
  TARQ_CSHARP_EXPORT void CSharp_Listener_##Name(void* listener, void* controller)
// The SwigExplicitListener suffix marks the export that skips the override, so the two rows made
// for one callback get distinct names.
#define TARQ_CSHARP_SIGNATURE_LISTENER_BASE_CALLBACK(Name, member) \
  TARQ_CSHARP_EXPORT void CSharp_Listener_##Name##SwigExplicitListener(void* listener, void* controller)
// Makes the pair of rows for one callback. For example, (X, OnFrame, onFrame) gives
// CSharp_Listener_OnFrame and CSharp_Listener_OnFrameSwigExplicitListener, and both call member
// onFrame.
#define TARQ_CSHARP_LISTENER_CALLBACKS(X, Name, member) \
  X(LISTENER_CALLBACK, Name, member)                    \
  X(LISTENER_BASE_CALLBACK, Name, member)

// The delegate parameters of the connect row follow SwigDirector_Listener::Callback from onInit to
// onImages, because connect stores them by position. The eleven callback rows below cover the same
// eleven members.
#define TARQ_CSHARP_LISTENER_EXPORTS(X)                                                                     \
  X(FUNCTION, void*, CSharp_new_Listener, ())                                                               \
  X(DELETE, Listener)                                                                                       \
  X(FUNCTION, void, CSharp_Listener_director_connect,                                                       \
    (void* listener, ::Tarq::CSharp::ListenerDelegate onInit, ::Tarq::CSharp::ListenerDelegate onConnect,   \
     ::Tarq::CSharp::ListenerDelegate onDisconnect, ::Tarq::CSharp::ListenerDelegate onExit,                \
     ::Tarq::CSharp::ListenerDelegate onFrame, ::Tarq::CSharp::ListenerDelegate onFocusGained,              \
     ::Tarq::CSharp::ListenerDelegate onFocusLost, ::Tarq::CSharp::ListenerDelegate onServiceConnect,       \
     ::Tarq::CSharp::ListenerDelegate onServiceDisconnect, ::Tarq::CSharp::ListenerDelegate onDeviceChange, \
     ::Tarq::CSharp::ListenerDelegate onImages))                                                            \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnInit, onInit)                                                         \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnConnect, onConnect)                                                   \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnDisconnect, onDisconnect)                                             \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnExit, onExit)                                                         \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnFrame, onFrame)                                                       \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnFocusGained, onFocusGained)                                           \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnFocusLost, onFocusLost)                                               \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnServiceConnect, onServiceConnect)                                     \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnServiceDisconnect, onServiceDisconnect)                               \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnDeviceChange, onDeviceChange)                                         \
  TARQ_CSHARP_LISTENER_CALLBACKS(X, OnImages, onImages)

// Declaration pass over the same rows that csharp/ListenerExports.cpp expands with
// TARQ_CSHARP_DEFINE.
TARQ_CSHARP_LISTENER_EXPORTS(TARQ_CSHARP_DECLARE)
