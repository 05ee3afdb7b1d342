// The file reply: content type, Last-Modified, conditional and range requests for an open file.
#pragma once
#include <ctime>
#include <memory>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace web {

// Answers with the content of the open file (its bytes are copied after the handler returns).
// `name` only chooses the content type; `mtime` is the modification time (exactly the epoch, or
// all zero: unknown). Without `sizable` the size counts as unknown, as for a file that cannot be
// positioned.
void fileReply(http::Response& res, const http::Request& req, std::string_view name,
               const struct timespec& mtime, std::shared_ptr<http::FileHandle> file,
               bool sizable = true);

}  // namespace web
