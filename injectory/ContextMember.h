#pragma once
#include <memory>

#include "injectory/CoreObject.h"
#include "injectory/TeardownNotifier.h"

class CoreContext;

// A named object that remembers, weakly, the context that was current when it was made. The name
// is stored, not copied: it must outlive the member (string literals in practice).
class ContextMember : public CoreObject, public TeardownNotifier, public std::enable_shared_from_this<ContextMember> {
public:
  explicit ContextMember(const char* name = nullptr);
  ~ContextMember() override;

  // Called by the context's destructor on each of its context members.
  virtual void OnContextTeardown() {}

  // The context, or empty once it has been destroyed.
  std::shared_ptr<CoreContext> GetContext() const { return context_.lock(); }
  const char* GetName() const { return name_; }

private:
  const std::weak_ptr<CoreContext> context_;
  const char* const name_;
};
