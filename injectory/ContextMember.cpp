/*
 * Binds each new member, weakly, to the context current on the thread that creates it.
 */
#include "injectory/ContextMember.h"

#include "injectory/CoreContext.h"

// A thread with no current context gets the global one, which is created on first use.
ContextMember::ContextMember(const char* name) : context_(CoreContext::GetCurrent()), name_(name) {}

ContextMember::~ContextMember() = default;
