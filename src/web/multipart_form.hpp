// Reads a multipart/form-data body into form values and uploaded files, within the limits that
// keep one request's memory and disk use bounded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.hpp"
#include "web/multipart.hpp"
#include "web/multipart_qp.hpp"

namespace web {

struct MultipartLimits {
  std::int64_t parts = 1000;                    // parts, nameless ones included
  std::int64_t budget = (32 + 10) << 20;        // memory charged for values, headers, files
  std::int64_t fileMemory = 32 << 20;           // file contents held in memory, all together
  std::int64_t headerFields = 10000;            // per header, less those of earlier files
  // Charges beyond the bytes themselves.
  static constexpr std::int64_t kValueOverhead = 200;
  static constexpr std::int64_t kFileOverhead = 500;
};

// The request's one temporary file, created on first need in TMPDIR (else /tmp) with O_EXCL and
// mode 0600 under an unpredictable name, and removed when this object goes.
class TempFile {
 public:
  // nullptr when the file cannot be created.
  static std::unique_ptr<TempFile> create();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool write(std::string_view bytes);
  const std::string& path() const { return path_; }
  std::int64_t size() const { return size_; }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::int64_t size_ = 0;
};

struct UploadedFile {
  std::string field;     // the form name
  std::string filename;  // as sent
  http::Headers header;
  std::int64_t size = 0;
  bool onDisk = false;
  std::string content;      // when held in memory
  std::int64_t offset = 0;  // in the temporary file, when on disk
};

struct MultipartFiles {
  std::vector<UploadedFile> files;
  std::unique_ptr<TempFile> temp;  // holds every file that went to disk
};

enum class MultipartFormError {
  none,          // no fault so far
  malformed,     // the body is not a complete multipart body
  parts,         // more parts than allowed
  budget,        // the memory budget is spent
  headerFields,  // a header with more fields than remain allowed
  tempFile,      // the temporary file could not be created or written
};

class MultipartForm : private MultipartSink {
 public:
  explicit MultipartForm(std::string_view boundary, MultipartLimits limits = {});

  // Feeds the next bytes of the body; false once the form has failed.
  bool feed(std::string_view data);
  // The end of the body; true when the form is complete.
  bool finish();
  // The final boundary was seen: what follows does not matter.
  bool complete() const { return parser_.done() && error_ == MultipartFormError::none; }
  MultipartFormError error() const { return error_; }

  // Valid once complete.
  std::vector<std::pair<std::string, std::string>>& values() { return values_; }
  std::shared_ptr<MultipartFiles> takeFiles() { return std::move(files_); }

 private:
  enum class Kind { skipped, value, file };

  MultipartHeaderLimits headerLimits() override;
  bool onPartBegin(http::Headers&& header, std::int64_t size) override;
  bool onPartData(std::string_view bytes) override;
  bool onPartEnd() override;
  bool failWith(MultipartFormError e);
  bool spill(std::string_view more);

  MultipartParser parser_;
  MultipartLimits left_;  // what remains of each limit
  MultipartFormError error_ = MultipartFormError::none;
  std::vector<std::pair<std::string, std::string>> values_;
  std::shared_ptr<MultipartFiles> files_;

  // The part being read.
  Kind kind_ = Kind::skipped;
  std::pair<std::string, std::string> value_;
  bool quotedPrintable_ = false;
  QuotedPrintableDecoder qp_;
  UploadedFile file_;
};

}  // namespace web
