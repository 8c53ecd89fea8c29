#pragma once
#include <array>
#include <cstddef>
#include <utility>

// A fixed-capacity first-in-first-out ring that keeps the newest entries: a push onto a full ring
// overwrites the oldest entry. Not synchronised; its owner guards it.
template <class T, std::size_t Capacity>
class EventRing {
  static_assert(Capacity > 0, "a ring holds at least one entry");

public:
  static constexpr std::size_t kCapacity = Capacity;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  // Appends `value`. On a full ring the oldest entry makes room: it is moved into `evicted`
  // (so that its owner can release it later, e.g. outside a lock) and true is returned.
  bool Push(T value, T& evicted) {
    const std::size_t tail = (head_ + count_) % Capacity;
    if (count_ < Capacity) {
      slots_[tail] = std::move(value);
      ++count_;
      return false;
    }
    evicted = std::move(slots_[tail]);
    slots_[tail] = std::move(value);
    head_ = (head_ + 1) % Capacity;
    return true;
  }
  bool Push(T value) {
    T evicted;
    return Push(std::move(value), evicted);
  }

  // Moves the oldest entry out; false when the ring is empty.
  bool Pop(T& out) {
    if (count_ == 0)
      return false;
    out = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) % Capacity;
    --count_;
    return true;
  }

  // Releases every entry.
  void Clear() {
    for (auto& slot : slots_)
      slot = T();
    head_ = 0;
    count_ = 0;
  }

private:
  std::array<T, Capacity> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};
