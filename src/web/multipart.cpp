// The multipart push parser: a byte-level state machine with bulk scans for line ends and CRs.
#include "web/multipart.hpp"

#include <algorithm>
#include <cstring>

#include "text/ascii.hpp"

namespace web {
namespace {

// Past this many fields a header's names are looked up in a hash set rather than scanned.
constexpr std::size_t kScanLimit = 32;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

using text::isTokenChar;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary, MultipartSink& sink) : sink_(sink) {
  delim_.reserve(boundary.size() + 4);
  delim_ = "\r\n--";
  delim_ += boundary;
  matched_ = 2;
  // The content scan relies on the delimiter holding no CR after its first byte.
  if (boundary.find_first_of("\r\n") != std::string_view::npos) fail(MultipartError::malformed);
}

MultipartError MultipartParser::fail(MultipartError e) {
  state_ = State::failed;
  error_ = e;
  return e;
}

MultipartError MultipartParser::feed(std::string_view data) {
  const char* p = data.data();
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    switch (state_) {
      case State::done:
        return MultipartError::none;
      case State::failed:
        return error_;

      case State::preambleLine:
        if (c == delim_[matched_]) {
          ++i;
          if (++matched_ == delim_.size()) state_ = State::delimiter;
        } else if (c == '\n') {
          ++i;
          matched_ = 2;
        } else {
          state_ = State::preambleSkip;
        }
        break;

      case State::preambleSkip: {
        const void* lf = std::memchr(p + i, '\n', n - i);
        if (lf == nullptr) {
          i = n;
        } else {
          i = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
          matched_ = 2;
          state_ = State::preambleLine;
        }
        break;
      }

      case State::delimiter:
        if (c == '-') {
          ++i;
          state_ = State::delimiterDash;
        } else if (isBlank(c) || c == '\r' || (c == '\n' && !inPreamble_)) {
          // After content these bytes commit to a delimiter line, well-formed or not.
          if (!inPreamble_ && !endPart()) return error_;
          if (c == '\n') return fail(MultipartError::malformed);
          ++i;
          state_ = c == '\r' ? State::delimiterCr : State::padding;
        } else if (!notDelimiter(false)) {
          return error_;
        }
        break;

      case State::delimiterDash:
        if (c == '-') {
          ++i;
          if (!inPreamble_ && !endPart()) return error_;
          state_ = State::closePadding;
        } else if (!notDelimiter(true)) {
          return error_;
        }
        break;

      case State::padding:
      case State::closePadding:
        if (isBlank(c)) {
          ++i;
        } else if (c == '\r') {
          ++i;
          state_ = state_ == State::padding ? State::delimiterCr : State::closeCr;
        } else if (inPreamble_) {
          state_ = State::preambleSkip;
        } else {
          return fail(MultipartError::malformed);
        }
        break;

      case State::delimiterCr:
      case State::closeCr:
        if (c == '\n') {
          ++i;
          if (state_ == State::closeCr) {
            state_ = State::done;
            return MultipartError::none;
          }
          inPreamble_ = false;
          if (!beginHeader()) return error_;
        } else if (inPreamble_) {
          state_ = State::preambleSkip;
        } else {
          return fail(MultipartError::malformed);
        }
        break;

      case State::header: {
        const void* lf = std::memchr(p + i, '\n', n - i);
        const std::size_t end =
            lf == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lf) - p);
        for (std::size_t k = i; k < end; ++k) lineNonBlank_ += isBlank(p[k]) ? 0 : 1;
        line_.append(p + i, end - i);
        i = end;
        if (lineTooLarge()) return fail(MultipartError::headerSize);
        if (lf == nullptr) break;
        ++i;
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!headerLine(line)) return error_;
        line_.clear();
        lineNonBlank_ = 0;
        break;
      }

      case State::content:
        if (matched_ == 0) {
          const void* cr = std::memchr(p + i, '\r', n - i);
          const std::size_t end =
              cr == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(cr) - p);
          if (end > i && !emit({p + i, end - i})) return error_;
          i = end;
          if (cr != nullptr) {
            matched_ = 1;
            ++i;
          }
        } else if (c == delim_[matched_]) {
          ++i;
          if (++matched_ == delim_.size()) state_ = State::delimiter;
        } else {
          // The held bytes are a prefix of the delimiter, whose only CR is its first byte, so
          // no match can start inside them: they are content, and `c` is looked at afresh.
          if (matched_ > matchBase_ &&
              !emit(std::string_view(delim_).substr(matchBase_, matched_ - matchBase_))) {
            return error_;
          }
          matched_ = 0;
          matchBase_ = 0;
        }
        break;
    }
  }
  return state_ == State::failed ? error_ : MultipartError::none;
}

MultipartError MultipartParser::finish() {
  switch (state_) {
    case State::done:
      return MultipartError::none;
    case State::failed:
      return error_;
    case State::closePadding:  // the final boundary ends the body without a line break
      state_ = State::done;
      return MultipartError::none;
    default:
      return fail(MultipartError::malformed);
  }
}

bool MultipartParser::notDelimiter(bool dash) {
  if (inPreamble_) {
    state_ = State::preambleSkip;
    return true;
  }
  if (!emit(std::string_view(delim_).substr(matchBase_))) return false;
  if (dash && !emit("-")) return false;
  state_ = State::content;
  matched_ = 0;
  matchBase_ = 0;
  return true;
}

bool MultipartParser::beginHeader() {
  limits_ = sink_.headerLimits();
  header_.clear();
  line_.clear();
  lineNonBlank_ = 0;
  fieldName_.clear();
  fieldValue_.clear();
  haveField_ = false;
  fieldCount_ = 0;
  headerSize_ = kHeaderBase;
  seenNames_.clear();
  state_ = State::header;
  if (headerSize_ > limits_.size) {
    fail(MultipartError::headerSize);
    return false;
  }
  return true;
}

// Whether the header line held so far already puts the header past its size: the pending field
// is charged at least its value, and the line at least its bytes other than blanks, its colon
// and a last CR (which the line break may take). That never exceeds what the whole line is
// charged in the end and only grows as the line does, so where the body is cut never changes
// the outcome. Bytes of a line longer than the whole size, blanks or not, are not held.
bool MultipartParser::lineTooLarge() const {
  if (static_cast<std::int64_t>(line_.size()) > limits_.size) return true;
  std::size_t least = lineNonBlank_;
  least -= std::min<std::size_t>(least, 1);  // the colon
  if (!line_.empty() && line_.back() == '\r') least -= std::min<std::size_t>(least, 1);
  return headerSize_ + static_cast<std::int64_t>(fieldValue_.size() + least) > limits_.size;
}

bool MultipartParser::headerLine(std::string_view line) {
  if (line.empty()) return endHeader();
  if (isBlank(line.front())) {
    if (!haveField_) {
      fail(MultipartError::malformed);
      return false;
    }
    std::string_view more = trimBlanks(line);
    if (!more.empty()) {
      if (!fieldValue_.empty()) fieldValue_ += ' ';
      fieldValue_.append(more);
    }
  } else {
    if (!finishField()) return false;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      fail(MultipartError::malformed);
      return false;
    }
    for (std::size_t k = 0; k < colon; ++k) {
      if (!isTokenChar(line[k])) {
        fail(MultipartError::malformed);
        return false;
      }
    }
    if (++fieldCount_ > limits_.fields) {
      fail(MultipartError::headerFields);
      return false;
    }
    fieldName_.assign(line.substr(0, colon));
    fieldValue_.assign(trimBlanks(line.substr(colon + 1)));
    haveField_ = true;
  }
  if (headerSize_ + static_cast<std::int64_t>(fieldName_.size() + fieldValue_.size()) > limits_.size) {
    fail(MultipartError::headerSize);
    return false;
  }
  return true;
}

bool MultipartParser::finishField() {
  if (!haveField_) return true;
  haveField_ = false;
  bool seen;
  auto& fields = header_.fields();
  if (fields.size() < kScanLimit) {
    seen = false;
    for (const auto& f : fields) {
      if (http::equalsIgnoreCase(f.name, fieldName_)) {
        seen = true;
        break;
      }
    }
  } else {
    if (seenNames_.empty()) {
      for (const auto& f : fields) seenNames_.insert(lower(f.name));
    }
    seen = !seenNames_.insert(lower(fieldName_)).second;
  }
  if (!seen) headerSize_ += static_cast<std::int64_t>(fieldName_.size()) + kFieldOverhead;
  headerSize_ += static_cast<std::int64_t>(fieldValue_.size());
  fields.push_back({std::move(fieldName_), std::move(fieldValue_)});
  fieldName_.clear();
  fieldValue_.clear();
  if (headerSize_ > limits_.size) {
    fail(MultipartError::headerSize);
    return false;
  }
  return true;
}

bool MultipartParser::endHeader() {
  if (!finishField()) return false;
  // The line break that ends the header may also be the one that begins the delimiter, so the
  // content may begin directly with "--boundary".
  state_ = State::content;
  matched_ = 2;
  matchBase_ = 2;
  if (!sink_.onPartBegin(std::move(header_), headerSize_)) {
    fail(MultipartError::rejected);
    return false;
  }
  return true;
}

bool MultipartParser::endPart() {
  if (!sink_.onPartEnd()) {
    fail(MultipartError::rejected);
    return false;
  }
  return true;
}

bool MultipartParser::emit(std::string_view bytes) {
  if (!sink_.onPartData(bytes)) {
    fail(MultipartError::rejected);
    return false;
  }
  return true;
}

}  // namespace web
