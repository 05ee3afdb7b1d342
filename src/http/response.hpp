// The answer a handler builds. Everything is held in memory (or as file ranges) until the handler
// returns; the server then frames and sends it. A response begins with its first status; later
// statuses are ignored and later body bytes appended.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace http {

// An open file whose bytes the server copies to the connection after the handler returns.
struct FileHandle {
  int fd = -1;
  explicit FileHandle(int f) : fd(f) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
};

// One piece of body: bytes in memory, or a range of an open file.
struct BodySegment {
  std::string bytes;                   // used when file is null
  std::shared_ptr<FileHandle> file;    // else: `length` bytes of the file from `offset`
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class Response {
 public:
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }

  // The status that began the response (or the pending one, 200 at the start).
  int status() const { return status_; }
  bool committed() const { return committed_; }
  // Sets the status without beginning the response (used by error answers before their write).
  void setPendingStatus(int code) {
    if (!committed_) status_ = code;
  }
  // Begins the response with this status; ignored (returns false) once begun.
  bool writeHeader(int code) {
    if (committed_) return false;
    status_ = code;
    committed_ = true;
    return true;
  }
  // Appends body bytes; begins the response with the pending status if needed.
  void write(std::string_view bytes);
  // The same for bytes in a buffer that the caller fills again and again: takes them without a
  // copy where it can and leaves `bytes` empty, perhaps holding the storage of an earlier body,
  // so that a warmed-up caller neither copies nor allocates.
  void writeSwap(std::string& bytes);
  // Appends `length` bytes of an open file from `offset`.
  void writeFile(std::shared_ptr<FileHandle> file, std::int64_t offset, std::int64_t length);
  // The number of body bytes handed over so far.
  std::int64_t size() const { return size_; }

  const std::vector<BodySegment>& body() const { return body_; }

  // Reset for the next request on a connection; keeps allocated capacity (of a body up to
  // kKeptBody bytes, too).
  void reset();

  static constexpr std::size_t kKeptBody = 64 * 1024;

 private:
  Headers headers_;
  int status_ = 200;
  bool committed_ = false;
  std::int64_t size_ = 0;
  std::vector<BodySegment> body_;
  std::string spare_;  // empty; the storage of an earlier body, for the next one
};

// The standard reason phrase of a status ("OK", "Not Found", ...), or "" when unknown.
std::string_view reasonPhrase(int status);

}  // namespace http
