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
  explicit AutoInjectableExpression(Args... args) : m_args(std::move(args)...) {}

  void Perform(std::vector<std::shared_ptr<CoreObject>>* created) override {
    std::shared_ptr<CoreContext> ctx = CoreContext::GetCurrent();
    auto result = std::apply([&](Args&... args) { return ctx->template Inject<T>(std::move(args)...); }, m_args);
    if (created && result)
      created->push_back(std::static_pointer_cast<CoreObject>(result));
  }

private:
  std::tuple<Args...> m_args;
};

// One link of a chain of expressions; a chain is its first link. Destroying a link destroys the
// following links first, then releases its own expression.
class AutoInjectableChain {
public:
  explicit AutoInjectableChain(AutoInjectableExpressionBase* expression = nullptr,
                               std::unique_ptr<AutoInjectableChain> next = nullptr)
      : m_next(std::move(next)) {
    std::unique_ptr<AutoInjectableExpressionBase> owned(expression);
    m_expression = std::shared_ptr<AutoInjectableExpressionBase>(std::move(owned));
  }
  AutoInjectableChain(const AutoInjectableChain&) = delete;
  AutoInjectableChain& operator=(const AutoInjectableChain&) = delete;
  ~AutoInjectableChain() { m_next.reset(); }

  // Performs every link's expression in order, in the calling thread's current context.
  void Perform() const {
    for (const AutoInjectableChain* link = this; link; link = link->m_next.get())
      if (link->m_expression)
        link->m_expression->Perform(nullptr);
  }

private:
  std::shared_ptr<AutoInjectableExpressionBase> m_expression;
  std::unique_ptr<AutoInjectableChain> m_next;
};
