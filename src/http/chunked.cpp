// Chunked body decoding, one byte of framing at a time and body bytes in runs.
#include "http/chunked.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace http {
namespace {

using text::hexValue;
using text::isTokenChar;

// Tab is let through as legal in field values. The cast keeps bytes from 0x80 up from comparing as
// negative where char is signed.
bool isCtl(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

}  // namespace

// Used by decode and by callers that read body bytes past it; both must count here, or the decoder
// would look for the closing CR LF at the wrong byte.
void ChunkedDecoder::tookData(std::size_t n) {
  left_ -= std::min<std::uint64_t>(n, left_);
  if (left_ == 0 && state_ == State::data) state_ = State::dataCr;
}

ChunkedDecoder::Result ChunkedDecoder::decode(std::string_view in, std::size_t maxData) {
  using Kind = Result::Kind;
  std::size_t i = 0;
  // The offending byte is not counted as consumed, and the error state stays until reset(), so
  // later calls report the error again.
  auto fail = [&](ChunkError e) {
    state_ = State::error;
    error_ = e;
    return Result{Kind::error, i, {}};
  };
  auto sizeLineDone = [&] {
    // A chunk of size zero is the last one and has no data: trailer lines or the final empty line
    // follow.
    if (left_ == 0) {
      state_ = State::lineStart;
    } else {
      state_ = State::data;
    }
  };
  auto trailerLineDone = [&] {
    if (!colon_ || nameLen_ == 0 || nameBad_) return false;
    state_ = State::lineStart;
    return true;
  };
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case State::size: {
        int h = hexValue(c);
        if (h >= 0) {
          // Sizes stay within the signed 64-bit range.
          if (left_ > (UINT64_C(0x7fffffffffffffff) >> 4)) return fail(ChunkError::badSize);
          // The largest value passing the check, 0x07ffffffffffffff, becomes at most
          // 0x7fffffffffffffff. For "1a", left_ goes 1, then 1 * 16 + 10 = 26.
          left_ = left_ * 16 + static_cast<unsigned>(h);
          digits_ = true;
          ++i;
          continue;
        }
        if (!digits_) return fail(ChunkError::badSize);
        if (c == ' ' || c == '\t') {
          state_ = State::sizeBlank;
        } else if (c == ';') {
          state_ = State::extension;
        } else if (c == '\r') {
          state_ = State::sizeLf;
        } else if (c == '\n') {
          sizeLineDone();
        } else {
          return fail(ChunkError::badSize);
        }
        ++i;
        continue;
      }
      // No digit may follow a blank, so "5 5" is an error instead of being read as 0x55.
      case State::sizeBlank:
        if (c == ';') {
          state_ = State::extension;
        } else if (c == '\r') {
          state_ = State::sizeLf;
        } else if (c == '\n') {
          sizeLineDone();
        } else if (c != ' ' && c != '\t') {
          return fail(ChunkError::badSize);
        }
        ++i;
        continue;
      case State::extension:
        if (c == '\r') {
          state_ = State::sizeLf;
        } else if (c == '\n') {
          sizeLineDone();
        }
        ++i;
        continue;
      case State::sizeLf:
        if (c != '\n') return fail(ChunkError::badLineEnd);
        sizeLineDone();
        ++i;
        continue;
      case State::data: {
        // With left_ above zero here, input remaining and maxData at least 1, n is at least 1, so
        // each data result makes progress.
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, std::min(maxData, in.size() - i)));
        std::string_view piece = in.substr(i, n);
        // This may already move the state to dataCr; the next call then starts with the line end
        // after the chunk.
        tookData(n);
        return Result{Kind::data, i + n, piece};
      }
      case State::dataCr:
        if (c != '\r') return fail(ChunkError::badDataEnd);
        state_ = State::dataLf;
        ++i;
        continue;
      case State::dataLf:
        if (c != '\n') return fail(ChunkError::badDataEnd);
        state_ = State::size;
        // left_ is already 0 after the finished chunk, but digits_ must be cleared, or an empty
        // size line would pass as a last chunk.
        digits_ = false;
        ++i;
        continue;
      case State::lineStart:
        // These describe one trailer line and must not carry over to the next.
        colon_ = nameBad_ = false;
        nameLen_ = 0;
        if (c == '\r') {
          state_ = State::lastLf;
        } else if (c == '\n') {
          state_ = State::done;
          // The closing LF counts as consumed; bytes after it are left for the caller, as they may
          // begin the next request.
          return Result{Kind::done, i + 1, {}};
        } else if (c == ' ' || c == '\t') {
          return fail(ChunkError::badTrailer);
        } else {
          state_ = State::trailer;
          continue;  // the same byte starts the field name
        }
        ++i;
        continue;
      case State::trailer:
        if (c == '\r') {
          state_ = State::trailerLf;
        } else if (c == '\n') {
          // CR and LF are tested before isCtl, which would refuse them both.
          if (!trailerLineDone()) return fail(ChunkError::badTrailer);
        } else if (isCtl(c)) {
          return fail(ChunkError::badTrailer);
        } else if (!colon_) {
          if (c == ':') {
            colon_ = true;
          } else {
            // Only bytes before the first colon belong to the name; later ones are checked for
            // control bytes alone.
            ++nameLen_;
            nameBad_ = nameBad_ || !isTokenChar(c);
          }
        }
        ++i;
        continue;
      case State::trailerLf:
        if (c != '\n' || !trailerLineDone()) return fail(ChunkError::badTrailer);
        ++i;
        continue;
      case State::lastLf:
        if (c != '\n') return fail(ChunkError::badTrailer);
        state_ = State::done;
        return Result{Kind::done, i + 1, {}};
      case State::done:
        return Result{Kind::done, i, {}};
      case State::error:
        return Result{Kind::error, i, {}};
    }
  }
  // With empty input the loop never runs, so a finished or failed decoder is reported here too,
  // not as needing more.
  if (state_ == State::done) return Result{Kind::done, i, {}};
  if (state_ == State::error) return Result{Kind::error, i, {}};
  return Result{Kind::needMore, i, {}};
}

}  // namespace http
