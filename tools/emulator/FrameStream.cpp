// The frame stream: a synthetic scene's frames, at the chosen rate, to every connection whose
// session grant has gone out.

#include <algorithm>
#include <optional>

#include "tools/emulator/ServiceEmulatorImpl.h"

namespace tarq_emulator {

namespace {

using ::Tarq::Message::Event;
using ::Tarq::Message::Message;
using Clock = std::chrono::steady_clock;

// The bit of a connection's granted policy flags that lets it receive image events.
constexpr uint32_t kImagePolicy = 0x2;
// Clients subscribed to this resource keep the frame's gestures; all other clients get the frame
// with its gestures cleared.
constexpr const char* kCircleResource = "Gestures:Circle";

}  // namespace

// The stop flag is set under streamWait_ so the loop's wait predicate cannot miss it. When no
// thread is running, the join is skipped.
void ServiceEmulator::Impl::StopStreaming() {
  {
    std::lock_guard<std::mutex> lock(streamWait_);
    streamStop_ = true;
  }
  streamCond_.notify_all();
  if (streamThread_.joinable())
    streamThread_.join();
  streaming_.store(false);
}

// Stopping first ensures only one stream thread runs. The flag must be cleared before the new
// thread starts, or its first wait would return at once.
void ServiceEmulator::Impl::StartStreaming(const StreamOptions& options) {
  StopStreaming();
  {
    std::lock_guard<std::mutex> lock(streamWait_);
    streamStop_ = false;
  }
  streaming_.store(true);
  streamThread_ = std::thread([this, options] { StreamLoop(options); });
}

void ServiceEmulator::Impl::StreamLoop(StreamOptions options) {
  // A rate of zero or below means 120 frames per second, and the rate is capped at 10000. At 60
  // fps the period is about 16.7 ms.
  const double fps = options.fps > 0 ? std::min(options.fps, 10000.0) : 120.0;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
  SyntheticScene scene(options.scene);
  ::Tarq::Message::Frame frame;
  auto next = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(streamWait_);
      // The wait returns true on a stop, so a stop ends the loop during the wait instead of after
      // a whole period.
      if (streamCond_.wait_until(lock, next, [this] { return streamStop_; }))
        return;
    }
    // The timestamp is the scheduled tick on the steady clock, not the moment the frame is sent.
    const int64_t timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
    scene.NextFrame(timestampUs, frame);

    struct Target {
      std::shared_ptr<Connection> connection;
      uint32_t pid;
      uint32_t granted;
      bool circles;
    };
    // Targets and devices are copied under mutex_, and the sends happen after it is released, so
    // Enqueue is never called under the state lock.
    std::vector<Target> targets;
    std::vector<::Tarq::Message::Device> devices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& c : live_) {
        const ConnectionState& state = states_[c->index_];
        if (c->open_.load() && state.events)
          targets.push_back({c, state.clientPid, state.granted, state.Subscribes(kCircleResource)});
      }
      if (options.include_devices)
        devices = *options_.devices;
    }
    // The image event is built at most once per scene frame, on the first target that qualifies,
    // and later targets get a copy of it.
    std::optional<Outgoing::Item> images;
    for (const Target& target : targets) {
      Outgoing out;
      if (options.images && (target.granted & kImagePolicy) != 0) {
        if (!images) {
          images.emplace();
          images->channel = kFlatBuffersChannel;
          for (const auto& b : MakeImageEvent(scene.LastSequenceId(), scene.Images()))
            images->chunks.emplace_back(reinterpret_cast<const char*>(b->data), b->size);
        }
        out.items.push_back(*images);  // images first, so that they are there when their frame is
      }
      Message envelope;
      envelope.set_type(Message::EVENT);
      Event* event = envelope.mutable_event();
      event->set_type(Event::FRAME);
      // An explicit frontmost pid wins; otherwise each client sees its own pid as frontmost.
      event->set_frontmost_pid(options.frontmost_pid ? *options.frontmost_pid : target.pid);
      if (options.pause_background)
        event->set_pause_background(true);
      ::Tarq::Message::Frame* copy = event->mutable_frame();
      *copy = frame;
      if (!target.circles)
        copy->clear_gestures();  // gestures go only to clients that asked for them
      for (const auto& device : devices)
        *copy->add_devices() = device;
      Outgoing::Item item;
      item.chunks.push_back(envelope.SerializeAsString());
      out.items.push_back(std::move(item));
      // The counter is bumped per connection's message, so one scene frame sent to two clients
      // counts twice.
      out.after = [this] { framesStreamed_.fetch_add(1); };
      target.connection->Enqueue(std::move(out), true);
    }
    // For example, at a period of 8.3 ms, a loop running more than one period late moves next to
    // now instead of sending the missed frames back to back.
    next += period;
    // A stream that fell behind starts again from now instead of sending a burst.
    if (Clock::now() > next + period)
      next = Clock::now();
  }
}

}  // namespace tarq_emulator
