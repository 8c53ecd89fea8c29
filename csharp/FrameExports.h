/*
 * Lists every C#-facing export of Frame as one X-macro table, TARQ_CSHARP_FRAME_EXPORTS, which
 * applies a shape macro X to each entry. This header expands the table with TARQ_CSHARP_DECLARE,
 * and csharp/FrameExports.cpp expands the same table with TARQ_CSHARP_DEFINE, so one entry yields
 * both the declaration and the body. The three FUNCTION entries carry a full signature because
 * their bodies are written by hand after that expansion. C# sizes its buffer with
 * SerializeLength_get before calling SerializeWithArg.
 */
#pragma once

// The exports of Frame, one line each in the form of csharp/ExportTable.h: shape, then the
// shape's arguments (class, export name, member).

#include "csharp/ExportTable.h"

// Entries are joined by trailing backslashes, so any note inside must be a block comment.
// METHOD_WITH adds two types after the member for the id argument, and SINCE names the gestures
// overload that takes an earlier frame.
#define TARQ_CSHARP_FRAME_EXPORTS(X)                                                     \
  X(NEW, Frame, CSharp_new_Frame)                                                        \
  TARQ_CSHARP_VALUE_HANDLE(X, Frame, Interface)                                          \
  X(METHOD_WITH, Frame, Hand, hand, int, int32_t)                                        \
  X(METHOD_WITH, Frame, Pointable, pointable, int, int32_t)                              \
  X(METHOD_WITH, Frame, Finger, finger, int, int32_t)                                    \
  X(METHOD_WITH, Frame, Tool, tool, int, int32_t)                                        \
  X(METHOD_WITH, Frame, Gesture, gesture, int, int32_t)                                  \
  X(METHOD, Frame, Gestures__SWIG_0, gestures)                                           \
  X(SINCE, Frame, Gestures__SWIG_1, gestures)                                            \
  X(PROPERTY, Frame, Id, id)                                                             \
  X(PROPERTY, Frame, Timestamp, timestamp)                                               \
  X(PROPERTY, Frame, CurrentFramesPerSecond, currentFramesPerSecond)                     \
  X(PROPERTY, Frame, Pointables, pointables)                                             \
  X(PROPERTY, Frame, Fingers, fingers)                                                   \
  X(PROPERTY, Frame, Tools, tools)                                                       \
  X(PROPERTY, Frame, Hands, hands)                                                       \
  X(PROPERTY, Frame, InteractionBox, interactionBox)                                     \
  X(PROPERTY, Frame, Images, images)                                                     \
  X(PROPERTY, Frame, TrackedQuad, trackedQuad)                                           \
  TARQ_CSHARP_MOTION(X, Frame)                                                           \
  X(FUNCTION, unsigned int, CSharp_Frame_SerializeLength_get, (void* frame))             \
  X(FUNCTION, void, CSharp_Frame_SerializeWithArg, (void* frame, unsigned char* buffer)) \
  X(FUNCTION, void, CSharp_Frame_DeserializeWithLength, (void* frame, const unsigned char* data, unsigned int length))

// Declares each table entry for any file that includes this header.
TARQ_CSHARP_FRAME_EXPORTS(TARQ_CSHARP_DECLARE)
