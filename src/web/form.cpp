// Reading a request's form from its query and its body.
#include "web/form.hpp"

#include <algorithm>
#include <memory>

#include "text/percent.hpp"
#include "web/media_type.hpp"
#include "web/multipart_form.hpp"

namespace web {

// Gathers the name/value pairs and files of one request into a single FormValues, to which each
// source only appends. readForm picks the sources by content type, and since first() returns the
// earliest match, the order of appending decides which source wins when a name repeats. A source
// that fails is dropped without a report, so callers cannot tell a missing form from an unreadable
// one.
const std::string* FormValues::first(std::string_view name) const {
  for (const auto& [k, v] : pairs) {
    if (k == name) return &v;
  }
  return nullptr;
}

void parseUrlEncoded(std::string_view text, FormValues& out) {
  std::size_t start = 0;
  // The bound is inclusive because the last pair has no '&' after it: amp is then clamped to the
  // size and start becomes size + 1, which ends the loop. For "a=1&b", start goes 0, 4, 6.
  while (start <= text.size()) {
    std::size_t amp = std::min(text.find('&', start), text.size());
    std::string_view pair = text.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    // Only the first '=' splits, so "a=b=c" gives the value "b=c", and a bare "a" gives an empty
    // value.
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto& p = out.pairs.emplace_back();
    if (!text::percentDecode(name, p.first, true) || !text::percentDecode(value, p.second, true)) {
      out.pairs.pop_back();
    }
  }
}

namespace {

bool readsUrlEncodedBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// Reads the whole body into `out` unless it is longer than `limit` (reading at most one byte
// more) or its reading fails. Sized from the declared length so a small body takes one read.
asio::awaitable<bool> readBody(http::Request& req, std::size_t limit, std::string& out) {
  constexpr std::size_t kFirstChunk = 64 << 10;
  std::size_t cap = kFirstChunk;
  if (req.contentLength && *req.contentLength >= 0 &&
      static_cast<std::uint64_t>(*req.contentLength) < kFirstChunk) {
    cap = static_cast<std::size_t>(*req.contentLength) + 1;  // room to see the end
  }
  out.resize(cap);
  std::size_t len = 0;
  for (;;) {
    // Reached with len at most limit, so the buffer always grows and read() is never given zero
    // bytes. The one byte past the limit tells a body of exactly limit bytes from a longer one.
    if (len == out.size()) out.resize(std::min(out.size() * 2, limit + 1));
    std::error_code ec;
    std::size_t n = co_await req.body->read(out.data() + len, out.size() - len, ec);
    if (ec) co_return false;
    if (n == 0) break;
    len += n;
    if (len > limit) co_return false;
  }
  out.resize(len);
  co_return true;
}

asio::awaitable<void> readMultipart(http::Request& req, std::string_view boundary,
                                    FormValues& out) {
  constexpr std::size_t kChunk = 32 << 10;
  MultipartForm form(boundary);
  auto buf = std::make_unique<char[]>(kChunk);
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await req.body->read(buf.get(), kChunk, ec);
    if (ec) co_return;
    if (n == 0) {
      if (!form.finish()) co_return;
      break;
    }
    if (!form.feed({buf.get(), n})) co_return;
    if (form.complete()) break;  // the epilogue is of no interest
  }
  // Reached only after a complete body. The earlier returns leave out untouched, so a truncated
  // upload adds neither values nor files.
  auto& values = form.values();
  out.pairs.insert(out.pairs.end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.end()));
  out.files = form.takeFiles();
}

}  // namespace

asio::awaitable<FormValues> readForm(http::Request& req) {
  FormValues out;
  const std::string* header = req.headers.get("Content-Type");
  MediaType type = header != nullptr ? parseMediaType(*header) : MediaType{};

  if (type.type == "application/x-www-form-urlencoded") {
    if (req.body != nullptr && readsUrlEncodedBody(req.method)) {
      std::string body;
      // The body goes in before the query, so for "a=1" in the body and "a=2" in the query
      // first("a") gives "1".
      if (co_await readBody(req, kMaxUrlEncodedBody, body)) parseUrlEncoded(body, out);
    }
    parseUrlEncoded(req.rawQuery, out);
    co_return out;
  }

  parseUrlEncoded(req.rawQuery, out);
  if (type.type == "multipart/form-data" && !type.paramError && req.body != nullptr) {
    if (const std::string* boundary = type.param("boundary")) {
      co_await readMultipart(req, *boundary, out);
    }
  }
  co_return out;
}

}  // namespace web
