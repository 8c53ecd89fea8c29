#pragma once
#include <memory>

// Interim declaration: the context tree replaces this with the full class.
class CoreContext {
public:
  static std::shared_ptr<CoreContext> GetCurrent();
};
