// Fuzzes multipart/form-data reading: the same body gives the same values, files and outcome
// however it is cut into pieces, the limits hold, and quoted-printable decoding is likewise
// independent of how its input arrives.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "web/multipart_form.hpp"
#include "web/multipart_qp.hpp"

namespace {

struct Outcome {
  bool complete = false;
  std::vector<std::pair<std::string, std::string>> values;
  struct File {
    std::string field, filename;
    std::int64_t size;
    bool onDisk;
    std::string content;
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  bool operator==(const Outcome&) const = default;
};

// Reads the body as the request reader does: stop at the first failure or once complete.
Outcome read(std::string_view boundary, const web::MultipartLimits& limits, std::string_view body,
             std::uint64_t seed, bool whole) {
  web::MultipartForm form(boundary, limits);
  fuzz::Splitter split(seed);
  bool ok = true;
  while (ok && !body.empty() && !form.complete()) {
    std::size_t n = whole ? body.size() : std::min(split.next(), body.size());
    ok = form.feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  Outcome o;
  if (ok && !form.complete()) ok = form.finish();
  // Which limit or fault stops a failed body first may depend on the pieces; a failed body
  // gives no values either way, so only the outcome is compared.
  o.complete = ok && form.complete();
  if (o.complete) FUZZ_CHECK(form.error() == web::MultipartFormError::none);
  if (o.complete) {
    o.values = form.values();
    auto files = form.takeFiles();
    if (files) {
      for (const auto& f : files->files) {
        FUZZ_CHECK(f.size >= 0);
        FUZZ_CHECK(f.onDisk || f.size == static_cast<std::int64_t>(f.content.size()));
        FUZZ_CHECK(!f.onDisk || (files->temp && f.offset + f.size <= files->temp->size()));
        o.files.push_back({f.field, f.filename, f.size, f.onDisk, f.content});
      }
    }
  }
  return o;
}

std::string decodeQp(std::string_view in, std::uint64_t seed, bool whole) {
  web::QuotedPrintableDecoder d;
  fuzz::Splitter split(seed);
  std::string out;
  while (!in.empty()) {
    std::size_t n = whole ? in.size() : std::min(split.next(), in.size());
    d.feed(in.substr(0, n), out);
    in.remove_prefix(n);
  }
  d.finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t mode = in.byte();
  std::uint64_t seed = in.u64();
  std::string_view boundary = in.take(in.byte() % 71);
  std::string_view body = in.rest();

  // The default limits, or small ones so that every limit can be reached by a small input.
  web::MultipartLimits limits;
  if (mode & 1) {
    limits.parts = 1 + (mode >> 1) % 8;
    limits.budget = 1500 + 37 * (mode >> 4);
    limits.fileMemory = (mode >> 3) % 64;
    limits.headerFields = 1 + (mode >> 2) % 16;
  }

  Outcome whole = read(boundary, limits, body, seed, true);
  Outcome pieces = read(boundary, limits, body, seed, false);
  FUZZ_CHECK(whole == pieces);
  if (whole.complete) {
    FUZZ_CHECK(static_cast<std::int64_t>(whole.values.size() + whole.files.size()) <= limits.parts);
    std::int64_t charged = 0;
    for (const auto& [name, value] : whole.values)
      charged += static_cast<std::int64_t>(name.size() + value.size()) +
                 web::MultipartLimits::kValueOverhead;
    FUZZ_CHECK(charged <= limits.budget);
    std::int64_t inMemory = 0;
    for (const auto& f : whole.files)
      if (!f.onDisk) inMemory += f.size;
    FUZZ_CHECK(inMemory <= limits.fileMemory);
  }

  std::string qp = decodeQp(body, seed, true);
  FUZZ_CHECK(qp == decodeQp(body, seed, false));
  FUZZ_CHECK(qp.size() <= body.size());
  return 0;
}
