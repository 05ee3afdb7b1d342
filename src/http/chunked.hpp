// Decoder of the chunked transfer coding of request bodies: a pure state machine over bytes as
// they arrive. Chunk extensions are ignored; trailer fields are checked and dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

enum class ChunkError : std::uint8_t {
  badSize,     // a chunk size that is missing, not hexadecimal or too large
  badLineEnd,  // a chunk size line not ended by a line end
  badDataEnd,  // chunk data not followed by CR LF
  badTrailer,  // a trailer line that is not "name: value" or holds a control byte
};

class ChunkedDecoder {
 public:
  struct Result {
    enum class Kind : std::uint8_t { data, needMore, done, error };
    Kind kind = Kind::needMore;
    std::size_t consumed = 0;  // bytes of the input used, the returned data included
    std::string_view data;     // Kind::data: body bytes, a piece of the input
  };

  // Advances over `in` and stops at the first body bytes (at most `maxData` of them, which must
  // be at least 1), at the end of the body, at an error, or when the input runs out.
  Result decode(std::string_view in, std::size_t maxData);

  // Body bytes of the current chunk still to come; 0 outside chunk data.
  std::uint64_t dataLeft() const { return state_ == State::data ? left_ : 0; }
  // Tells the decoder that `n` (at most dataLeft()) body bytes bypassed it.
  void tookData(std::size_t n);

  bool done() const { return state_ == State::done; }
  bool failed() const { return state_ == State::error; }
  ChunkError error() const { return error_; }
  void reset() { *this = ChunkedDecoder(); }

 private:
  enum class State : std::uint8_t {
    size, sizeBlank, extension, sizeLf, data, dataCr, dataLf,
    lineStart, trailer, trailerLf, lastLf, done, error,
  };
  State state_ = State::size;
  ChunkError error_ = ChunkError::badSize;
  bool digits_ = false;
  bool colon_ = false;
  bool nameBad_ = false;
  std::uint32_t nameLen_ = 0;
  std::uint64_t left_ = 0;
};

}  // namespace http
