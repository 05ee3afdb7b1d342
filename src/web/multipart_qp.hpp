// A streaming quoted-printable decoder for multipart values sent with that transfer encoding.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// "=XX" (either case) gives the byte; "=" before a line break (blanks between allowed) or at the
// end is a soft break and gives nothing; any other "=" stands for itself. Blanks at the end of a
// line or of the text are dropped, as transports add them.
class QuotedPrintableDecoder {
 public:
  void feed(std::string_view in, std::string& out);
  void finish(std::string& out);
  // Blanks held back until what follows them is known.
  std::size_t pending() const { return blanks_.size() + afterEquals_.size(); }

 private:
  enum class State { text, cr, equals, hex, equalsBlank, equalsCr };
  State state_ = State::text;
  char hex_ = 0;
  std::string blanks_;       // blanks that are dropped if a line break follows
  std::string afterEquals_;  // blanks after '='
};

}  // namespace web
