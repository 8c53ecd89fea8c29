#pragma once
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "injectory/CoreContext.h"

// An injection prepared now and performed later in a context that does not exist yet.
class AutoInjectableExpressionBase {
public:
  virtual ~AutoInjectableExpressionBase() = default;
  // Injects into the calling thread's current context; appends the result to `created` when given.
  virtual void Perform(std::vector<std::shared_ptr<CoreObject>>* created) = 0;
};

// Constructs T from the bound arguments. Arguments are moved into T's constructor when the
// expression is performed (it is performed at most once), so an owning argument such as a
// UniqueFd passes to the new object, or is released with the expression if it never runs.
template <class T, class... Args>
class AutoInjectableExpression : public AutoInjectableExpressionBase {
public:
  explicit AutoInjectableExpression(Args... args) : args_(std::move(args)...) {}

  void Perform(std::vector<std::shared_ptr<CoreObject>>* created) override {
    std::shared_ptr<CoreContext> ctx = CoreContext::GetCurrent();
    auto result = std::apply([&](Args&... args) { return ctx->template Inject<T>(std::move(args)...); }, args_);
    if (created && result)
      created->push_back(std::static_pointer_cast<CoreObject>(result));
  }

private:
  std::tuple<Args...> args_;
};

// One link of a chain of expressions; a chain is its first link. Destroying a link destroys the
// following links first, then releases its own expression.
class AutoInjectableChain {
public:
  explicit AutoInjectableChain(AutoInjectableExpressionBase* expression = nullptr,
                               std::unique_ptr<AutoInjectableChain> next = nullptr)
      : next_(std::move(next)) {
    std::unique_ptr<AutoInjectableExpressionBase> owned(expression);
    expression_ = std::shared_ptr<AutoInjectableExpressionBase>(std::move(owned));
  }
  AutoInjectableChain(const AutoInjectableChain&) = delete;
  AutoInjectableChain& operator=(const AutoInjectableChain&) = delete;
  ~AutoInjectableChain() { next_.reset(); }

  // Performs every link's expression in order, in the calling thread's current context.
  void Perform() const {
    for (const AutoInjectableChain* link = this; link; link = link->next_.get())
      if (link->expression_)
        link->expression_->Perform(nullptr);
  }

private:
  std::shared_ptr<AutoInjectableExpressionBase> expression_;
  std::unique_ptr<AutoInjectableChain> next_;
};
