#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "injectory/AnySharedPointer.h"
#include "injectory/AutoFilterDescriptor.h"
#include "injectory/TeardownNotifier.h"

class AutoPacketFactory;
class AutoPacketInternal;
class CoreContext;

// Where a decoration lives on a packet: its type, the form (required or optional) and how many
// packets back it comes from. Every decoration exists under both forms.
struct DecorationKey {
  const std::type_info* type = nullptr;
  bool optional = false;
  int32_t shift = 0;

  DecorationKey() = default;
  DecorationKey(const std::type_info* type, bool optional, int32_t shift = 0)
      : type(type), optional(optional), shift(shift) {}
  DecorationKey WithForm(bool opt) const { return DecorationKey(type, opt, shift); }
  DecorationKey WithShift(int32_t s) const { return DecorationKey(type, optional, s); }
  bool operator==(const DecorationKey& rhs) const {
    return type == rhs.type && optional == rhs.optional && shift == rhs.shift;
  }
};

struct DecorationKeyHash {
  size_t operator()(const DecorationKey& key) const {
    const char* name = key.type ? key.type->name() : "";
    if (*name == '*')
      ++name;
    return std::hash<std::string_view>()(name) + static_cast<size_t>(static_cast<int64_t>(key.shift)) + 0x80000 -
           (key.optional ? 0 : 0x10000);
  }
};

enum class DecorationState : int32_t {
  Empty = 0,
  Pending = 1,  // decorations present, more producers expected
  Satisfied = 2,
  Unsatisfiable = 3,
  UnsatisfiableOptional = 4,  // marked under the optional form: satisfies its subscribers
};

struct SatisfactionCounter;

struct DecorationEntry {
  std::vector<AnySharedPointer> decorations;
  const void* immediate = nullptr;  // a value lent for the length of one immediate decoration
  std::vector<SatisfactionCounter*> publishers;
  std::vector<SatisfactionCounter*> subscribers;
  DecorationState state = DecorationState::Empty;
};

// One subscriber on one packet: its descriptor and how many inputs it still lacks.
struct SatisfactionCounter : AutoFilterDescriptor {
  SatisfactionCounter() = default;
  explicit SatisfactionCounter(const AutoFilterDescriptor& d) : AutoFilterDescriptor(d), remaining(d.requiredCount) {}

  SatisfactionCounter* next = nullptr;
  SatisfactionCounter* previous = nullptr;
  int32_t remaining = 0;

  void CallOn(AutoPacket& packet) { call(object, packet); }
};

// One unit of data flowing through a context's filters. Producers decorate it; each subscriber
// is called once, without any packet lock held, on the thread that supplied its last input.
// Packets are chained in issuing order so that inputs can come from earlier packets.
class AutoPacket : public std::enable_shared_from_this<AutoPacket>, public TeardownNotifier {
public:
  using EntryMap = std::unordered_map<DecorationKey, DecorationEntry, DecorationKeyHash>;

  // What a waiter and the routines that wake it share.
  struct SignalStub {
    AutoPacket* packet = nullptr;
    std::condition_variable* condition = nullptr;
    bool signaled = false;
    bool tornDown = false;
  };

  AutoPacket(const AutoPacket&) = delete;
  AutoPacket& operator=(const AutoPacket&) = delete;
  ~AutoPacket() override;

  // --- chain ---
  std::shared_ptr<AutoPacketInternal> GetNext();
  std::shared_ptr<AutoPacketInternal> GetNextUnlocked();
  std::shared_ptr<CoreContext> GetFactoryContext() const;
  const std::shared_ptr<AutoPacketFactory>& GetFactory() const { return factory_; }

  // --- subscribers ---
  SatisfactionCounter* AttachFilter(const AutoFilterDescriptor& descriptor);
  void ConnectCounter(SatisfactionCounter& counter);  // packet lock held by the caller
  SatisfactionCounter* FindSatisfactionCounter(const std::type_info* identity);
  void DetachCounter(SatisfactionCounter& counter);

  // --- decorations ---
  DecorationEntry& Checkout(const DecorationKey& key, const AnySharedPointer& value);  // lock held
  void Decorate(const AnySharedPointer& value, const DecorationKey& key);
  void DecorateChain(const AnySharedPointer& value, const DecorationKey& key);
  DecorationEntry& PlaceImmediate(const DecorationKey& key, const void* value);  // lock held
  void RunImmediate(DecorationEntry* const* entries, size_t count);
  void MarkUnsatisfiable(const DecorationKey& key);
  void PropagateUnsatisfiable(const DecorationKey& key);
  // Entered with the lock held. For a satisfied entry, releases the lock and calls the
  // subscribers this completion made ready; otherwise does nothing and keeps the lock.
  void CompleteEntry(std::unique_lock<std::mutex>& lock, DecorationEntry& entry);
  void CopyDecorationsTo(const std::shared_ptr<AutoPacket>& recipient);

  // --- queries ---
  bool HasEntry(const DecorationKey& key) const;
  bool IsSatisfied(const DecorationKey& key) const;  // lock held
  const DecorationEntry* GetSatisfiedEntry(const DecorationKey& key) const;
  DecorationEntry* FindEntry(const DecorationKey& key);  // lock held
  EntryMap SnapshotEntries() const;
  size_t EntryCount() const;

  [[noreturn]] static void ThrowNotDecorated(const std::type_info& type);
  [[noreturn]] static void ThrowDecoratedTwice(const std::type_info& type);

  // Until every input of the terminated array is present (true), or throws when the time-out
  // passes or the packet is torn down first. A time-out of nanoseconds::max() never runs out.
  bool Wait(std::condition_variable& condition, const AutoFilterDescriptorInput* inputs,
            std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());

  std::mutex& GetLock() const { return lock_; }

  // --- typed front ends ---
  template <class T>
  void Decorate(std::shared_ptr<T> value, int32_t shift = 0) {
    Decorate(AnySharedPointer(value), DecorationKey(&typeid(T), false, shift));
  }
  template <class T>
  void Decorate(T value) {
    Decorate(std::make_shared<T>(std::move(value)));
  }
  // Decorates this packet and carries the value to the packets that ask for it with a shift.
  template <class T>
  void DecorateChain(T value) {
    DecorateChain(AnySharedPointer(std::make_shared<T>(std::move(value))), DecorationKey(&typeid(T), false));
  }
  // Lends the values for the length of this call: the subscribers they complete are called now,
  // and afterwards the packet no longer refers to them.
  template <class... T>
  void DecorateImmediate(const T&... values) {
    DecorateImmediateOf({ImmediateValue{&typeid(T), &values}...});
  }
  // The single decoration of T (required form); throws when it is absent or not single.
  template <class T>
  const T& Get(int32_t shift = 0) const {
    return *static_cast<const T*>(GetSingle(typeid(T), TypeKeyOf<T>(), shift));
  }
  template <class T>
  bool Has(int32_t shift = 0) const {
    return GetSatisfiedEntry(DecorationKey(&typeid(T), false, shift)) != nullptr;
  }

protected:
  AutoPacket(AutoPacketFactory& factory, std::shared_ptr<void> outstanding);

  struct ImmediateValue {
    const std::type_info* type;
    const void* value;
  };
  void DecorateImmediateOf(std::initializer_list<ImmediateValue> values);
  const void* GetSingle(const std::type_info& type, const std::type_info& key, int32_t shift) const;

  DecorationEntry& EntryOf(const DecorationKey& key);
  static void Collect(DecorationEntry& entry, std::vector<SatisfactionCounter*>& ready);
  void CallAll(const std::vector<SatisfactionCounter*>& ready);
  // The mark without the refusal: false (nothing changed) when the value is or was present.
  bool TryMarkUnsatisfiable(const DecorationKey& key, bool refuse);
  static void SignalStubCall(const AnySharedPointer& object, AutoPacket& packet);
  void Adopt(SatisfactionCounter* counter);

  std::shared_ptr<AutoPacketFactory> factory_;
  std::shared_ptr<AutoPacketInternal> next_;
  int64_t startTime_ = 0;  // steady clock, nanoseconds
  bool issued_ = false;
  std::shared_ptr<void> outstanding_;
  SatisfactionCounter* counters_ = nullptr;
  std::vector<std::unique_ptr<SatisfactionCounter>> ownedCounters_;
  EntryMap entries_;
  mutable std::mutex lock_;
};

template <>
struct NoCoreObjectCasts<AutoPacket::SignalStub> : std::true_type {};

// Every packet is one of these, made by its factory with std::make_shared.
class AutoPacketInternal : public AutoPacket {
public:
  AutoPacketInternal(AutoPacketFactory& factory, std::shared_ptr<void> outstanding);

  // Once, when the factory issues the packet: records the start time, connects the factory's
  // subscribers and calls those that lack nothing.
  void Initialize(bool firstPacket);
};
