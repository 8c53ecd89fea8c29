#pragma once

class CoreObject;
class JunctionBoxBase;

// A member that wants to see exceptions escaping its context's threads or event receivers.
// Callers invoke the handlers inside a try block and swallow whatever they throw.
class ExceptionFilter {
public:
  virtual ~ExceptionFilter() = default;
  // Called from inside a handler; `throw;` rethrows the exception being looked at.
  virtual void OnThreadException() {}
  virtual void OnFiringException(const JunctionBoxBase* box, CoreObject* receiver) {}
};
