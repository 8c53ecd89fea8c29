#pragma once

// Declarations of the flat exports, for the library's own sources and its tests. Every object
// argument and result is an untyped pointer to the library object; bools are 32-bit unsigned.

#include <cstdint>

#include "csharp/Export.h"

// Callback registration.
TARQ_CSHARP_EXPORT void SWIGRegisterExceptionCallbacks_Tarq(
    Tarq::CSharp::ExceptionCallback application, Tarq::CSharp::ExceptionCallback arithmetic,
    Tarq::CSharp::ExceptionCallback divideByZero, Tarq::CSharp::ExceptionCallback indexOutOfRange,
    Tarq::CSharp::ExceptionCallback invalidCast, Tarq::CSharp::ExceptionCallback invalidOperation,
    Tarq::CSharp::ExceptionCallback io, Tarq::CSharp::ExceptionCallback nullReference,
    Tarq::CSharp::ExceptionCallback outOfMemory, Tarq::CSharp::ExceptionCallback overflow,
    Tarq::CSharp::ExceptionCallback system);
TARQ_CSHARP_EXPORT void SWIGRegisterExceptionArgumentCallbacks_Tarq(
    Tarq::CSharp::ArgumentExceptionCallback argument, Tarq::CSharp::ArgumentExceptionCallback argumentNull,
    Tarq::CSharp::ArgumentExceptionCallback argumentOutOfRange);
TARQ_CSHARP_EXPORT void SWIGRegisterStringCallback_Tarq(Tarq::CSharp::StringCallback callback);

// Listener: always a director whose callbacks run the connected delegates.
TARQ_CSHARP_EXPORT void* CSharp_new_Listener();
TARQ_CSHARP_EXPORT void CSharp_delete_Listener(void* listener);
TARQ_CSHARP_EXPORT void CSharp_Listener_director_connect(
    void* listener, Tarq::CSharp::ListenerDelegate onInit, Tarq::CSharp::ListenerDelegate onConnect,
    Tarq::CSharp::ListenerDelegate onDisconnect, Tarq::CSharp::ListenerDelegate onExit,
    Tarq::CSharp::ListenerDelegate onFrame, Tarq::CSharp::ListenerDelegate onFocusGained,
    Tarq::CSharp::ListenerDelegate onFocusLost, Tarq::CSharp::ListenerDelegate onServiceConnect,
    Tarq::CSharp::ListenerDelegate onServiceDisconnect, Tarq::CSharp::ListenerDelegate onDeviceChange,
    Tarq::CSharp::ListenerDelegate onImages);
#define TARQ_CSHARP_DECLARE_CALLBACK(Name)                                          \
  TARQ_CSHARP_EXPORT void CSharp_Listener_##Name(void* listener, void* controller); \
  TARQ_CSHARP_EXPORT void CSharp_Listener_##Name##SwigExplicitListener(void* listener, void* controller);
TARQ_CSHARP_DECLARE_CALLBACK(OnInit)
TARQ_CSHARP_DECLARE_CALLBACK(OnConnect)
TARQ_CSHARP_DECLARE_CALLBACK(OnDisconnect)
TARQ_CSHARP_DECLARE_CALLBACK(OnExit)
TARQ_CSHARP_DECLARE_CALLBACK(OnFrame)
TARQ_CSHARP_DECLARE_CALLBACK(OnFocusGained)
TARQ_CSHARP_DECLARE_CALLBACK(OnFocusLost)
TARQ_CSHARP_DECLARE_CALLBACK(OnServiceConnect)
TARQ_CSHARP_DECLARE_CALLBACK(OnServiceDisconnect)
TARQ_CSHARP_DECLARE_CALLBACK(OnDeviceChange)
TARQ_CSHARP_DECLARE_CALLBACK(OnImages)
#undef TARQ_CSHARP_DECLARE_CALLBACK

// Controller: construction, deletion and its listeners.
TARQ_CSHARP_EXPORT void* CSharp_new_Controller__SWIG_0();
TARQ_CSHARP_EXPORT void* CSharp_new_Controller__SWIG_1(void* listener);
TARQ_CSHARP_EXPORT void CSharp_delete_Controller(void* controller);
TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_AddListener(void* controller, void* listener);
TARQ_CSHARP_EXPORT uint32_t CSharp_Controller_RemoveListener(void* controller, void* listener);

// Frame: construction, deletion, text and the serialisation trio.
TARQ_CSHARP_EXPORT void* CSharp_new_Frame();
TARQ_CSHARP_EXPORT void CSharp_delete_Frame(void* frame);
TARQ_CSHARP_EXPORT char* CSharp_Frame_ToString(void* frame);
TARQ_CSHARP_EXPORT unsigned int CSharp_Frame_SerializeLength_get(void* frame);
TARQ_CSHARP_EXPORT void CSharp_Frame_SerializeWithArg(void* frame, unsigned char* buffer);
TARQ_CSHARP_EXPORT void CSharp_Frame_DeserializeWithLength(void* frame, const unsigned char* data, unsigned int length);

// BugReport.
TARQ_CSHARP_EXPORT void* CSharp_new_BugReport();
TARQ_CSHARP_EXPORT void CSharp_delete_BugReport(void* report);
TARQ_CSHARP_EXPORT uint32_t CSharp_BugReport_BeginRecording(void* report);
TARQ_CSHARP_EXPORT uint32_t CSharp_BugReport_EndRecording(void* report);
