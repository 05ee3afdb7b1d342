// The request context's answers and its cached form and query.
#include "web/context.hpp"

#include "web/app.hpp"

namespace web {

// Gives handlers the request's parsed input and writes their answers. The form and the query are
// parsed on first use and then kept in the context. The answers that carry a body settle the
// Content-Type before writeHeader begins the response, and write the body last.
std::string_view Context::param(std::string_view name) const {
  for (const auto& [n, v] : params_) {
    if (n == name) return v;
  }
  return {};
}

asio::awaitable<std::string> Context::formValue(std::string_view name) {
  if (!form_) form_ = co_await readForm(*req_);
  const std::string* v = form_->first(name);
  co_return v ? *v : std::string();
}

const FormValues& Context::query() {
  if (!query_) {
    // Created first because the parser fills it in place; an empty query string is thereby cached
    // too.
    query_.emplace();
    parseUrlEncoded(req_->rawQuery, *query_);
  }
  return *query_;
}

void Context::writeHeader(int code) {
  if (!res_->writeHeader(code)) app_->logger().warn("response already committed");
}

void Context::defaultContentType(std::string_view type) {
  if (res_->headers().value("Content-Type").empty()) res_->headers().set("Content-Type", type);
}

Error Context::render(int code, std::string_view name, const tmpl::Value& data) {
  const Renderer& renderer = app_->renderer();
  if (!renderer) return Error::plain("renderer not registered");
  // Rendering never suspends, so one buffer per thread serves every request on it.
  thread_local std::string buf;
  // Removes what an earlier render on this thread left behind, while keeping the capacity.
  buf.clear();
  Error err = renderer(buf, name, data, *this);
  if (!err) {
    defaultContentType("text/html; charset=UTF-8");
    writeHeader(code);
    res_->writeSwap(buf);
  }
  // Above 1 MiB (1 << 20 bytes) the memory is released, on failure too, so one huge page does not
  // stay allocated for the thread's life.
  if (buf.capacity() > (1u << 20)) std::string().swap(buf);
  return err;
}

Error Context::string(int code, std::string_view text) {
  defaultContentType("text/plain; charset=UTF-8");
  writeHeader(code);
  res_->write(text);
  return {};
}

Error Context::noContent(int code) {
  writeHeader(code);
  return {};
}

Error Context::jsonBlob(int code, std::string_view body) {
  defaultContentType("application/json");
  writeHeader(code);
  res_->write(body);
  return {};
}

}  // namespace web
