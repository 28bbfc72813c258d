// Where a streamed response body goes, and what it asks of each attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

struct ResponseInfo {
  int32_t status = 0;
  bool hasContentLength = false;
  uint64_t contentLength = 0;
  std::wstring contentRange;  // raw header value, empty when absent
  std::wstring etag;
  std::wstring lastModified;
};

// How a body ended.
enum class BodyEnd {
  Complete,  // the whole content is held
  More,      // this body arrived whole, but it was a part and the rest is still to ask for
  Broken,    // the body broke off or came short
};

class BodySink {
 public:
  virtual ~BodySink() = default;

  // Request headers for the next attempt (e.g. a Range asking for the rest); empty for none.
  virtual std::wstring AttemptHeaders() = 0;
  // A response arrived; false ends the attempt without reading the body.
  virtual bool Begin(const ResponseInfo& response) = 0;
  // Bytes already held before this response's body, and the whole size (0 when unknown); progress
  // counts against these.
  virtual uint64_t HeldBytes() const = 0;
  virtual uint64_t TotalBytes() const = 0;
  // A buffer for the next read (blocks while the writer is behind); nullptr when writing failed.
  virtual uint8_t* NextBuffer(size_t& capacity) = 0;
  // Hands over `size` bytes read into the last buffer.
  virtual void Commit(size_t size) = 0;
  // The body ended (cleanly or with a read failure).
  virtual BodyEnd End(bool readFailed) = 0;
  // Writing failed; the platform error.
  virtual bool Failed(uint32_t& error) const = 0;
};

}  // namespace http
