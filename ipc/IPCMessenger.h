#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "injectory/Autowired.h"
#include "injectory/BasicThread.h"
#include "injectory/CoreThread.h"
#include "ipc/IPCEndpoint.h"

// The common part of a connection's message pumps: a receive thread over one channel of the
// connection's endpoint, and the connection's one sender thread, shared by both pumps, through
// which messages are written so that callers never block on the socket.
//
// Built inside a connection context (the current context at construction), after its endpoint.
// Stopping a pump closes the whole endpoint, which wakes every reader and writer of the
// connection; the descriptor itself is closed only when the endpoint is destroyed.
//
// Lock order: a messenger takes no lock of its own; SendMessage takes only the sender's queue lock.
class IPCMessenger : public BasicThread {
public:
  // The connection's sender: runs the pumps' queued sends one at a time, in the order queued.
  // At most kPendingLimit sends (of both pumps together, the one being written included) wait at
  // once; further sends are dropped without report.
  class MessageSender : public CoreThread {
  public:
    static constexpr uint32_t kPendingLimit = 64;
    MessageSender();
  };

  ~IPCMessenger() override;

  const std::shared_ptr<MessageSender>& GetSender() const { return sender_; }
  // Whether the pump holds its channel (false when the channel was already claimed).
  bool HasChannel() const { return static_cast<bool>(channel_); }

  // Received messages refused by any pump of this process, none of them delivered: envelopes that
  // failed the checking parse (each ended its connection) and FlatBuffers messages that did not
  // verify (each dropped alone).
  static uint64_t GetRejectedMessageCount();

protected:
  explicit IPCMessenger(const char* name = "IPCMessenger");

  // Closes the endpoint, which wakes the receive loop blocked in it.
  void OnStopRequested() override;

  // Ends the connection: shuts the connection context down, gracefully and without waiting.
  void EndConnection();
  static void CountRejectedMessage();

  // Destroyed in reverse: the channel (releasing its claim) first, then the endpoint, then the
  // sender.
  std::shared_ptr<MessageSender> sender_;
  Autowired<IPCEndpoint> endpoint_;
  std::unique_ptr<IPCEndpoint::Channel> channel_;
};
