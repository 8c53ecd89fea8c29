#pragma once
// The packed form of one protocol-buffer message in a caller's byte array:
//
//   0x73 0x01, the message's length n as a base-128 varint, then the n bytes of its encoding.

namespace google::protobuf {
class MessageLite;
}

// Largest message length the packed and file forms accept.
constexpr int kMaxPackedMessageBytes = 64 << 20;

// Writes `message` packed into `buffer` of `size` bytes. Returns the number of bytes written
// (2 + varint size + n); 0, writing nothing, when n + 6 exceeds `size`; -1 when the message cannot
// be serialised (a required field is missing).
int WriteMessageToArray(void* buffer, int size, const google::protobuf::MessageLite& message);

// Reads a packed message from the `count` bytes at `data` into `message` (cleared first). The two
// leading tag bytes are not checked. Returns n, the announced length, when exactly those n bytes
// parse as a complete message; bytes after them are left alone. Returns -1 when `count` is negative,
// the varint is unreadable, n exceeds kMaxPackedMessageBytes, fewer than n bytes follow the header,
// or the n bytes do not parse with every required field present (the message then holds what was
// read before the failure).
int ReadMessageFromArray(const void* data, int count, google::protobuf::MessageLite& message);
