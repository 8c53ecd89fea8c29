#pragma once

#include <atomic>

#include "api/ConfigHandler.h"
#include "api/Tarq.h"

namespace Tarq {

// What a Config handle forwards to: its own private store, or a back end the link points it at.
class ConfigImplementation : public Interface::Implementation {
public:
  ConfigImplementation() : handler_(&store_) {}
  ConfigImplementation(const ConfigImplementation&) = delete;
  ConfigImplementation& operator=(const ConfigImplementation&) = delete;

  ConfigHandler* handler() const { return handler_.load(std::memory_order_acquire); }
  // `handler` must outlive every handle on this configuration.
  void setHandler(ConfigHandler* handler) { handler_.store(handler, std::memory_order_release); }

private:
  ConfigHandler store_;
  std::atomic<ConfigHandler*> handler_;
};

// Points every handle sharing `config`'s implementation at `handler` (the link does this once,
// for its own configuration, with its ConfigMessageHandler).
void setConfigHandler(const Config& config, ConfigHandler* handler);

}  // namespace Tarq
