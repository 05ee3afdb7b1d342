// Quoted-printable decoding, one state per byte that may still change meaning.
#include "web/multipart_qp.hpp"

#include "text/ascii.hpp"

namespace web {
namespace {

using text::hexValue;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes that mean themselves in the text state, whatever follows them; feed() copies them in
// runs.
bool isPlain(char c) { return c != '=' && c != '\r' && c != '\n' && !isBlank(c); }

}  // namespace

// The state and the held-back blanks survive between calls, so the input may be cut anywhere, even
// inside "=41". A branch that does not advance `i` has changed the state, and the same byte is
// then read again under the new one.
void QuotedPrintableDecoder::feed(std::string_view in, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    switch (state_) {
      case State::text:
        if (isPlain(c)) {
          // A plain byte proves that the blanks before it were not at a line's end, so they go out
          // first, in order.
          out += blanks_;
          blanks_.clear();
          std::size_t j = i + 1;
          while (j < in.size() && isPlain(in[j])) ++j;
          out.append(in.substr(i, j - i));
          i = j;
          break;
        }
        ++i;
        if (isBlank(c)) {
          blanks_ += c;
        } else if (c == '\n') {
          blanks_.clear();
          out += '\n';
        } else if (c == '\r') {
          // The blanks stay held: "a \r\n" loses its space, but in "a \rb" the CR is data and the
          // space is kept.
          state_ = State::cr;
        } else {  // '=': the blanks before it are not at a line's end
          out += blanks_;
          blanks_.clear();
          state_ = State::equals;
        }
        break;

      case State::cr:
        state_ = State::text;
        if (c == '\n') {
          ++i;
          blanks_.clear();
          out += "\r\n";
        } else {  // a lone CR is data; `c` is looked at again
          out += blanks_;
          blanks_.clear();
          out += '\r';
        }
        break;

      case State::equals:
        if (hexValue(c) >= 0) {
          ++i;
          hex_ = c;
          state_ = State::hex;
        } else if (isBlank(c)) {
          ++i;
          afterEquals_ += c;
          state_ = State::equalsBlank;
        } else if (c == '\r') {
          ++i;
          state_ = State::equalsCr;
        } else if (c == '\n') {
          ++i;
          state_ = State::text;
        } else {
          out += '=';
          state_ = State::text;
        }
        break;

      case State::hex:
        state_ = State::text;
        if (hexValue(c) >= 0) {
          ++i;
          // For "=41" this is 4 * 16 + 1 = 65, the letter A.
          out += static_cast<char>(hexValue(hex_) * 16 + hexValue(c));
        } else {
          // In "=4z" the '=' and the 4 are put out as they came, and z is read again as text.
          out += '=';
          out += hex_;
        }
        break;

      case State::equalsBlank:
        if (isBlank(c)) {
          ++i;
          afterEquals_ += c;
        } else if (c == '\r') {
          ++i;
          state_ = State::equalsCr;
        } else if (c == '\n') {
          ++i;
          afterEquals_.clear();
          state_ = State::text;
        } else {
          out += '=';
          // The '=' is data, but its blanks may yet prove to end a line, so they become ordinary
          // held blanks instead of going straight out.
          blanks_.swap(afterEquals_);
          afterEquals_.clear();
          state_ = State::text;
        }
        break;

      case State::equalsCr:
        if (c == '\n') {
          ++i;
          afterEquals_.clear();
          state_ = State::text;
        } else {  // not a soft break after all: the '=', its blanks and the CR are data
          out += '=';
          blanks_.swap(afterEquals_);
          afterEquals_.clear();
          state_ = State::cr;
        }
        break;
    }
  }
}

// The end of the text acts as a line end: blanks held in the text state are dropped, and a last
// '=' with or without blanks is a soft break. An unfinished "=4" or a last CR is written out as
// data, with the blanks before that CR. The decoder is then ready for new text.
void QuotedPrintableDecoder::finish(std::string& out) {
  switch (state_) {
    case State::cr:
      out += blanks_;
      out += '\r';
      break;
    case State::hex:
      out += '=';
      out += hex_;
      break;
    case State::equalsCr:
      out += '=';
      out += afterEquals_;
      out += '\r';
      break;
    case State::text:
    case State::equals:
    case State::equalsBlank:
      break;
  }
  blanks_.clear();
  afterEquals_.clear();
  state_ = State::text;
}

}  // namespace web
