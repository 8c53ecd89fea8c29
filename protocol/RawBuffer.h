#pragma once

#include <cstdint>

namespace MessageBuffers {

// A byte buffer that carries message data between the transport and its readers. It is
// handed around as std::shared_ptr; when `owns` is set the storage is released together
// with the record. Readers of received messages use only `data` and `size`.
template <typename T>
struct RawBuffer {
  T* data = nullptr;
  uint32_t size = 0;      // elements in use
  uint32_t capacity = 0;  // elements allocated
  bool owns = false;

  RawBuffer() = default;
  RawBuffer(T* d, uint32_t n, uint32_t cap, bool owning) : data(d), size(n), capacity(cap), owns(owning) {}
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  ~RawBuffer() {
    if (owns)
      delete[] data;
  }

  // Makes room for `needed` elements: storage that is large enough is kept and only
  // `size` changes; otherwise the storage is replaced by an owned array of exactly that
  // size (the old contents are not kept).
  void Resize(uint32_t needed) {
    if (needed <= size || needed <= capacity) {
      size = needed;
      return;
    }
    T* fresh = new T[needed];
    if (owns)
      delete[] data;
    data = fresh;
    size = capacity = needed;
    owns = true;
  }
};

}  // namespace MessageBuffers
