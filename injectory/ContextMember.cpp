#include "injectory/ContextMember.h"

#include "injectory/CoreContext.h"

ContextMember::ContextMember(const char* name) : m_context(CoreContext::GetCurrent()), m_name(name) {}

ContextMember::~ContextMember() = default;
