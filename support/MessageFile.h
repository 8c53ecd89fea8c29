#pragma once
// Files of protocol-buffer messages: a sequence of records, each the message's length n as a
// base-128 varint followed by its n encoded bytes, with no file header. Optionally gzip-compressed:
// every record written is then one complete gzip member, and readers accept gzip or zlib framing
// and members one after another.

#include <fstream>
#include <memory>
#include <string>

namespace google::protobuf {
class MessageLite;
namespace io {
class IstreamInputStream;
class ZeroCopyInputStream;
}  // namespace io
}  // namespace google::protobuf

class ZlibInputStream;

// What the reader and the writer share: the path, the compression flag, and whether the file has
// failed (could not be opened, or for the reader a read failed). A failed file refuses every later
// call at once.
class MessageFile {
public:
  const std::string& Path() const { return path_; }
  bool Gzip() const { return gzip_; }
  bool Failed() const { return failed_; }

protected:
  MessageFile(std::string path, bool gzip) : path_(std::move(path)), gzip_(gzip) {}
  ~MessageFile() = default;

  std::string path_;
  bool gzip_;
  bool failed_ = false;
};

class MessageFileReader : public MessageFile {
public:
  MessageFileReader(const std::string& path, bool gzip);
  ~MessageFileReader();
  MessageFileReader(const MessageFileReader&) = delete;
  MessageFileReader& operator=(const MessageFileReader&) = delete;

  // Merges the next record into `message` (which is not cleared first). False, and the reader
  // failed from then on, at the end of the file, on a damaged or truncated record, a record longer
  // than kMaxPackedMessageBytes, or one that lacks a required field.
  bool ReadMessage(google::protobuf::MessageLite& message);

private:
  std::ifstream file_;
  std::unique_ptr<google::protobuf::io::IstreamInputStream> raw_;
  std::unique_ptr<ZlibInputStream> inflated_;
  google::protobuf::io::ZeroCopyInputStream* input_ = nullptr;
};

class MessageFileWriter : public MessageFile {
public:
  // Creates the file, or truncates an existing one.
  MessageFileWriter(const std::string& path, bool gzip);
  ~MessageFileWriter();
  MessageFileWriter(const MessageFileWriter&) = delete;
  MessageFileWriter& operator=(const MessageFileWriter&) = delete;

  // Appends one record and hands it to the file. False when the file failed to open, when the
  // message lacks a required field (nothing is written), or when the file refused the bytes.
  bool WriteMessage(const google::protobuf::MessageLite& message);
  // Flushes the file; true while the file stream is in a good state.
  bool Flush();

private:
  std::ofstream file_;
};

// One record read from, or written to, a file of its own.
bool ReadMessageFromFile(const std::string& path, google::protobuf::MessageLite& message, bool gzip);
bool WriteMessageToFile(const std::string& path, const google::protobuf::MessageLite& message, bool gzip);
