// The form-level reading of multipart bodies: which parts are values and which files, the
// charges against each limit, and the spill of large files to the temporary file.
#include "web/multipart_form.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "web/media_type.hpp"

namespace web {

std::unique_ptr<TempFile> TempFile::create() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  // mkostemp replaces the X characters in place, so the string moved into the object is the real
  // name, which the destructor needs for unlink.
  path += "multipart-XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600 under a random name.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TempFile>(new TempFile(fd, std::move(path)));
}

// The file keeps its name until here, so path() can be opened for as long as the MultipartFiles
// that owns this object lives.
TempFile::~TempFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

// ::write may take fewer bytes than offered, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. size_ grows with each partial write, which keeps it equal
// to the end of the file, where spill() starts the next upload.
bool TempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += n;
  }
  return true;
}

namespace {

std::int64_t ssize(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

// parser_ is given *this before the other members are constructed, so its constructor must not
// call the sink.
MultipartForm::MultipartForm(std::string_view boundary, MultipartLimits limits)
    : parser_(boundary, *this), left_(limits), files_(std::make_shared<MultipartFiles>()) {}

bool MultipartForm::feed(std::string_view data) {
  if (error_ != MultipartFormError::none) return false;
  MultipartError e = parser_.feed(data);
  if (e == MultipartError::none) return true;
  // A refusal of the sink has already named its reason.
  if (error_ == MultipartFormError::none) {
    // headerLimits() passes the remaining budget as the size limit of a header, so a header that
    // is too large means the budget is spent.
    error_ = e == MultipartError::headerFields ? MultipartFormError::headerFields
             : e == MultipartError::headerSize ? MultipartFormError::budget
                                                : MultipartFormError::malformed;
  }
  return false;
}

bool MultipartForm::finish() {
  if (error_ != MultipartFormError::none) return false;
  if (parser_.finish() != MultipartError::none) error_ = MultipartFormError::malformed;
  return complete();
}

bool MultipartForm::failWith(MultipartFormError e) {
  error_ = e;
  return false;
}

// Passing on what is left, not the original limits, lets the parser refuse a header while reading
// it, before onPartBegin() could charge for it.
MultipartHeaderLimits MultipartForm::headerLimits() {
  return {left_.headerFields, left_.budget};
}

bool MultipartForm::onPartBegin(http::Headers&& header, std::int64_t size) {
  if (left_.parts <= 0) return failWith(MultipartFormError::parts);
  --left_.parts;
  // Each early return of true below leaves the part skipped: its content is dropped and the parse
  // goes on, but it has used up one of the parts.
  kind_ = Kind::skipped;

  const std::string* disposition = header.get("Content-Disposition");
  if (disposition == nullptr) return true;
  MediaType d = parseMediaType(*disposition);
  if (d.type != "form-data" || d.paramError) return true;
  const std::string* name = d.param("name");
  if (name == nullptr || name->empty()) return true;

  const std::string* filename = d.param("filename");
  if (filename != nullptr && !filename->empty()) {
    // The header is kept with the file, so its size is charged too: a name of 5 bytes and a header
    // measured at 700 cost 5 + 700 + 500 = 1205.
    left_.budget -= ssize(name->size()) + size + MultipartLimits::kFileOverhead;
    if (left_.budget < 0) return failWith(MultipartFormError::budget);
    // Only files lower the field allowance, since the headers of values are not kept.
    left_.headerFields -= ssize(header.fields().size());
    file_ = UploadedFile{};
    file_.field = *name;
    file_.filename = *filename;
    file_.header = std::move(header);
    kind_ = Kind::file;
    return true;
  }

  // A five-byte name costs 205 here; the bytes of the value are charged in onPartEnd(), when their
  // final number is known.
  left_.budget -= ssize(name->size()) + MultipartLimits::kValueOverhead;
  if (left_.budget < 0) return failWith(MultipartFormError::budget);
  value_.first = *name;
  value_.second.clear();
  quotedPrintable_ =
      http::equalsIgnoreCase(header.value("Content-Transfer-Encoding"), "quoted-printable");
  qp_ = QuotedPrintableDecoder{};
  kind_ = Kind::value;
  return true;
}

bool MultipartForm::onPartData(std::string_view bytes) {
  switch (kind_) {
    case Kind::skipped:
      return true;

    case Kind::value:
      // Checked as the value grows, so that memory stays within the budget; held-back blanks
      // count as they are held.
      if (quotedPrintable_) {
        // The decoded length is not known beforehand, so this branch checks after decoding, while
        // the plain one below checks before it appends.
        qp_.feed(bytes, value_.second);
        if (ssize(value_.second.size() + qp_.pending()) > left_.budget) {
          return failWith(MultipartFormError::budget);
        }
      } else {
        if (ssize(value_.second.size() + bytes.size()) > left_.budget) {
          return failWith(MultipartFormError::budget);
        }
        value_.second.append(bytes);
      }
      return true;

    case Kind::file:
      if (file_.onDisk) {
        if (!files_->temp->write(bytes)) return failWith(MultipartFormError::tempFile);
        file_.size += ssize(bytes.size());
        return true;
      }
      // left_.fileMemory falls only when a file ends in memory. If earlier files leave 2 MiB, a 3
      // MiB file moves to disk whole, and a later one of 1 MiB still fits in memory.
      if (ssize(file_.content.size() + bytes.size()) > left_.fileMemory) return spill(bytes);
      file_.content.append(bytes);
      return true;
  }
  return true;
}

bool MultipartForm::spill(std::string_view more) {
  if (!files_->temp) {
    files_->temp = TempFile::create();
    if (!files_->temp) return failWith(MultipartFormError::tempFile);
  }
  TempFile& temp = *files_->temp;
  // The offset must be taken before writing, as the write moves the end of the file.
  file_.offset = temp.size();
  if (!temp.write(file_.content) || !temp.write(more)) return failWith(MultipartFormError::tempFile);
  file_.size = ssize(file_.content.size() + more.size());
  file_.onDisk = true;
  // Swapping with an empty string gives the memory back; clear() may keep the capacity.
  std::string().swap(file_.content);
  return true;
}

bool MultipartForm::onPartEnd() {
  switch (kind_) {
    case Kind::skipped:
      break;
    case Kind::value:
      // finish() can still add held-back bytes, so the budget is checked once more after the
      // charge.
      if (quotedPrintable_) qp_.finish(value_.second);
      left_.budget -= ssize(value_.second.size());
      if (left_.budget < 0) return failWith(MultipartFormError::budget);
      values_.push_back(std::move(value_));
      break;
    case Kind::file:
      // A file on disk got its size while it was written and is charged nothing for its content.
      if (!file_.onDisk) {
        file_.size = ssize(file_.content.size());
        left_.fileMemory -= file_.size;
        left_.budget -= file_.size;
        if (left_.budget < 0) return failWith(MultipartFormError::budget);
      }
      files_->files.push_back(std::move(file_));
      break;
  }
  kind_ = Kind::skipped;
  return true;
}

}  // namespace web
