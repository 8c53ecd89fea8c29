/*
 * Creates one junction box per event interface registered when the manager is built, then forwards
 * starting and receiver changes to all of them. Looking up an unknown interface throws, listing
 * the known ones. Also helps firing: it hands a receiver's exception to the current context's
 * filters and shuts down contexts whose receivers threw.
 */
#include "injectory/JunctionBoxManager.h"

#include <sstream>

#include "injectory/DemangleTypeName.h"
#include "injectory/EventRegistry.h"
#include "injectory/InjectoryError.h"
#include "injectory/InjectoryEvents.h"
#include "injectory/JunctionBox.h"

JunctionBoxManager::JunctionBoxManager() {
  // Interfaces registered after construction get no box here, so Get throws for them.
  for (auto* e = EventRegistryHead; e; e = e->pFlink)
    boxes_[std::type_index(e->ti)] = e->NewJunctionBox();
  // The framework's own events need no start.
  auto own = std::make_shared<JunctionBox<InjectoryEvents>>();
  own->initiated = true;
  // This replaces any box the registry loop made for the same type.
  boxes_[std::type_index(typeid(InjectoryEvents))] = std::move(own);
}

JunctionBoxManager::~JunctionBoxManager() = default;

std::shared_ptr<JunctionBoxBase> JunctionBoxManager::Get(const std::type_index& ti) const {
  auto it = boxes_.find(ti);
  if (it != boxes_.end())
    return it->second;
  std::ostringstream os;
  os << "Attempted to obtain a junction box for [[ " << DemangleTypeName(ti) << " ]], which is not registered."
     << std::endl
     << "Known junction boxes:" << std::endl;
  for (const auto& box : boxes_)
    os << DemangleTypeName(box.first) << std::endl;
  throw injectory_error(os.str());
}

void JunctionBoxManager::Initiate() {
  for (auto& box : boxes_)
    box.second->initiated = true;
}

// Each box keeps the entry only if the object converts to its interface.
void JunctionBoxManager::AddEventReceiver(const ReceiverEntry& entry) {
  for (auto& box : boxes_)
    box.second->AddReceiver(entry);
}

void JunctionBoxManager::RemoveEventReceiver(const ReceiverEntry& entry) {
  for (auto& box : boxes_)
    box.second->RemoveReceiver(entry);
}

void FilterFiringException(const JunctionBoxBase* box, const std::shared_ptr<CoreObject>& receiver) {
  CoreContext::GetCurrent()->OfferFiringException(box, receiver.get());
}

// Contexts already destroyed are skipped.
void TerminateAll(const std::vector<std::weak_ptr<CoreContext>>& contexts) {
  for (const auto& weak : contexts)
    if (auto ctx = weak.lock())
      ctx->Shutdown(false, StopMode::Immediate);
}
