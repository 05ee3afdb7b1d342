// A push parser for multipart bodies: fed the body in chunks of any size, it reports each part's
// header and content to a sink, holding back at most one header line and no content.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "http/headers.hpp"

namespace web {

enum class MultipartError {
  none,          // no fault so far
  malformed,     // not multipart syntax, or the body ended before the final boundary
  headerFields,  // a part's header has more fields than the sink allows
  headerSize,    // a part's header is larger than the sink allows
  rejected,      // the sink refused what it was given
};

// What a part's header may hold; asked of the sink before each header.
struct MultipartHeaderLimits {
  std::int64_t fields = 0;  // field lines
  std::int64_t size = 0;    // as measured by MultipartParser::kHeaderBase and kFieldOverhead
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual MultipartHeaderLimits headerLimits() = 0;
  // `size` is the header's measured size. Returning false stops the parse (rejected).
  virtual bool onPartBegin(http::Headers&& header, std::int64_t size) = 0;
  virtual bool onPartData(std::string_view bytes) = 0;
  virtual bool onPartEnd() = 0;
};

class MultipartParser {
 public:
  // A header's measured size: kHeaderBase, plus for each distinct field name its length,
  // kFieldOverhead and the lengths of all its values.
  static constexpr std::int64_t kHeaderBase = 400;
  static constexpr std::int64_t kFieldOverhead = 200;

  MultipartParser(std::string_view boundary, MultipartSink& sink);

  // Feeds the next bytes of the body. Once the final boundary is seen the rest (the epilogue)
  // is ignored; once an error is returned it is returned again.
  MultipartError feed(std::string_view data);
  // The end of the body: malformed unless the final boundary was seen.
  MultipartError finish();
  bool done() const { return state_ == State::done; }
  MultipartError error() const { return error_; }

 private:
  enum class State {
    preambleLine,    // at the start of a preamble line, matching "--boundary"
    preambleSkip,    // in a preamble line that is not a boundary
    delimiter,       // just after "--boundary"
    delimiterDash,   // after "--boundary-"
    padding,         // white space after "--boundary"
    delimiterCr,     // after "--boundary" and padding, a CR: LF must follow
    closePadding,    // after "--boundary--"
    closeCr,         // after "--boundary--" and padding, a CR: LF must follow
    header,          // in a part's header
    content,         // in a part's content, matching "\r\n--boundary"
    done,            // final boundary seen
    failed,
  };

  MultipartError fail(MultipartError e);
  // A byte after "--boundary" that makes it no delimiter: back to the preamble or the content.
  bool notDelimiter(bool dash);
  bool beginHeader();
  bool lineTooLarge() const;
  bool headerLine(std::string_view line);
  bool finishField();
  bool endHeader();
  bool endPart();
  bool emit(std::string_view bytes);

  std::string delim_;  // "\r\n--" + boundary
  MultipartSink& sink_;
  State state_ = State::preambleLine;
  MultipartError error_ = MultipartError::none;
  bool inPreamble_ = true;
  std::size_t matched_ = 0;    // bytes of delim_ matched (from index 2 in the preamble)
  std::size_t matchBase_ = 0;  // where in delim_ the current match began (2 at content start)

  // The header being read.
  MultipartHeaderLimits limits_;
  http::Headers header_;
  std::string line_;
  std::size_t lineNonBlank_ = 0;  // bytes of line_ other than blanks
  std::string fieldName_;
  std::string fieldValue_;
  bool haveField_ = false;
  std::int64_t fieldCount_ = 0;
  std::int64_t headerSize_ = 0;
  std::unordered_set<std::string> seenNames_;  // lower-cased, used once a header has many fields
};

}  // namespace web
