/*
 * Lists every Config export as an X-macro: constructor, destructor, upcast to Interface, the typed
 * get and set pairs, and Save. Lines with a class-based shape are generated by the definition
 * expansion in csharp/ConfigExports.cpp, while the FUNCTION lines are written there by hand
 * because each needs its key checked and copied first. Getters and setters come in bool, int32,
 * float and string forms, with booleans crossing as uint32_t.
 */
#pragma once

// The exports of Config, one line each in the form of csharp/ExportTable.h: shape, then the
// shape's arguments (class, export name, member). Keys and text values arrive as NUL-terminated
// strings.

#include "csharp/ExportTable.h"

// For FUNCTION lines the fields are return type, export name and the parenthesised parameter list.
#define TARQ_CSHARP_CONFIG_EXPORTS(X)                                                                \
  X(NEW, Config, CSharp_new_Config)                                                                  \
  X(DELETE, Config)                                                                                  \
  X(UPCAST, Config, Interface)                                                                       \
  X(FUNCTION, int, CSharp_Config_Type, (void* config, const char* key))                              \
  X(FUNCTION, uint32_t, CSharp_Config_GetBool, (void* config, const char* key))                      \
  X(FUNCTION, uint32_t, CSharp_Config_SetBool, (void* config, const char* key, uint32_t value))      \
  X(FUNCTION, int32_t, CSharp_Config_GetInt32, (void* config, const char* key))                      \
  X(FUNCTION, uint32_t, CSharp_Config_SetInt32, (void* config, const char* key, int32_t value))      \
  X(FUNCTION, float, CSharp_Config_GetFloat, (void* config, const char* key))                        \
  X(FUNCTION, uint32_t, CSharp_Config_SetFloat, (void* config, const char* key, float value))        \
  X(FUNCTION, char*, CSharp_Config_GetString, (void* config, const char* key))                       \
  X(FUNCTION, uint32_t, CSharp_Config_SetString, (void* config, const char* key, const char* value)) \
  X(BOOL, Config, Save, save)

// Produces the declarations for every line above.
TARQ_CSHARP_CONFIG_EXPORTS(TARQ_CSHARP_DECLARE)
