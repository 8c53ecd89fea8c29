#pragma once
#include <atomic>
#include <memory>
#include <typeindex>
#include <unordered_map>

class CoreContext;
class CoreObject;

// A member of a context that receives events, as the context hands it to the junction boxes.
struct ReceiverEntry {
  CoreContext* context;
  std::shared_ptr<CoreObject> object;
  bool operator<(const ReceiverEntry& rhs) const { return object.get() < rhs.object.get(); }
};

// Per-context fan-out of calls on one event interface.
class JunctionBoxBase {
public:
  virtual ~JunctionBoxBase() = default;
  virtual bool HasListeners() const = 0;
  virtual void AddReceiver(const ReceiverEntry& entry) = 0;
  virtual void RemoveReceiver(const ReceiverEntry& entry) = 0;

  std::atomic<bool> initiated{false};
};

// One junction box per registered event interface.
class JunctionBoxManager {
public:
  JunctionBoxManager();
  virtual ~JunctionBoxManager();

  // The box of an event interface; throws for an interface that is not registered.
  std::shared_ptr<JunctionBoxBase> Get(const std::type_index& ti) const;
  void Initiate();
  void AddEventReceiver(const ReceiverEntry& entry);
  void RemoveEventReceiver(const ReceiverEntry& entry);

private:
  std::unordered_map<std::type_index, std::shared_ptr<JunctionBoxBase>> boxes_;
};
