#include <cstring>

#include "api/HandleModel.h"

namespace Tarq {

Interface::Implementation::~Implementation() = default;

Interface::Interface(void* sharedImplementation) {
  const auto& implementation = *static_cast<std::shared_ptr<Implementation>*>(sharedImplementation);
  object_ = new SharedObject(implementation, implementation.get());
}

Interface::Interface(Implementation* implementation, void* sharedOwner)
    : object_(new SharedObject(*static_cast<std::shared_ptr<void>*>(sharedOwner), implementation)) {}

Interface::Interface(SharedObject* adopted) : object_(adopted) {}

Interface::Interface(const Interface& other)
    : object_(other.object_ != nullptr ? new SharedObject(*other.object_) : nullptr) {}

Interface& Interface::operator=(const Interface& other) {
  if (other.object_ == nullptr) {
    delete object_;
    object_ = nullptr;
  } else if (object_ == nullptr) {
    object_ = new SharedObject(*other.object_);
  } else {
    // The implementation pointer is read first: dropping the old owner may destroy `other`
    // when it lives inside that owner. The shared pointer's assignment takes the new reference
    // before dropping the old one, so self-assignment and assignment between handles on one
    // owner never free the owner.
    object_->implementation_ = other.object_->implementation_;
    object_->owner_ = other.object_->owner_;
  }
  return *this;
}

Interface::~Interface() { delete object_; }

Interface::Implementation* Interface::reference() const {
  return object_ != nullptr ? object_->implementation_ : nullptr;
}

void Interface::deleteCString(const char* text) { delete[] text; }

const char* newCString(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace Tarq
