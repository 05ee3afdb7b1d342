// The error value that handlers return: none, a status error (status and message), or a plain
// error with a text.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace web {

class Error {
 public:
  Error() = default;  // no error
  static Error plain(std::string text) { return Error(0, std::move(text)); }
  static Error status(int code, std::string message) { return Error(code, std::move(message)); }
  static Error notFound() { return status(404, "Not Found"); }
  static Error methodNotAllowed() { return status(405, "Method Not Allowed"); }

  explicit operator bool() const { return static_cast<bool>(rep_); }
  bool isStatus() const { return rep_ && rep_->code != 0; }
  int code() const { return rep_ ? rep_->code : 0; }
  // The message of a status error, or the text of a plain error.
  const std::string& message() const;
  // The error's text: "code=%d, message=%v" for a status error, else the plain text.
  std::string text() const;

 private:
  struct Rep {
    int code;
    std::string message;
  };
  Error(int code, std::string message)
      : rep_(std::make_shared<const Rep>(Rep{code, std::move(message)})) {}
  std::shared_ptr<const Rep> rep_;
};

inline const std::string& Error::message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

inline std::string Error::text() const {
  if (!rep_) return {};
  if (rep_->code == 0) return rep_->message;
  return "code=" + std::to_string(rep_->code) + ", message=" + rep_->message;
}

}  // namespace web
