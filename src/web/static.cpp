// The static-directory handler: decode, clean and check the wildcard rest, then redirect a
// directory, or answer its index or the file with the file reply.
#include "web/static.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "text/percent.hpp"
#include "text/quote.hpp"
#include "text/syserr.hpp"
#include "web/context.hpp"
#include "web/file_reply.hpp"
#include "web/static_path.hpp"

namespace web {
namespace {

// O_NONBLOCK: opening a FIFO placed under the root must not stall the connection's thread.
int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

asio::awaitable<Error> ready(Error e) { co_return e; }

}  // namespace

std::string staticRoot(std::string_view workingDirectory, std::string_view dir) {
  std::string cleaned = cleanPath(dir);
  if (workingDirectory.empty()) return cleaned;
  std::string joined(workingDirectory);
  joined += '/';
  joined += cleaned;
  return cleanPath(joined);
}

Error serveStatic(const std::string& root, std::string_view rest, const http::Request& req,
                  http::Response& res) {
  std::string decoded;
  std::string bad;
  if (!text::percentDecode(rest, decoded, false, &bad)) {
    std::string msg = "failed to unescape path variable: invalid URL escape ";
    text::appendQuoted(msg, bad);
    return Error::plain(std::move(msg));
  }
  const std::string name = staticName(decoded);
  // The check refuses ".." and absolute names, so nothing below can leave the root.
  if (!validStaticName(name)) return Error::notFound();

  std::string path;
  path.reserve(root.size() + 1 + name.size() + sizeof "/index.html");
  path.append(root).append("/").append(name);

  struct stat st {};
  {
    int fd = openForReading(path);
    if (fd < 0) return Error::notFound();
    int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return Error::notFound();
  }

  if (S_ISDIR(st.st_mode)) {
    std::string location;
    if (!text::percentDecode(req.path, location, false)) location = req.path;
    if (!location.ends_with('/')) {
      location += '/';
      // Decoded CR and LF must not split the header; the server would blank them as well.
      for (char& c : location)
        if (c == '\r' || c == '\n') c = ' ';
      res.headers().set("Location", location);
      res.writeHeader(301);
      return {};
    }
  }

  int fd = openForReading(path);
  if (fd < 0) return Error::notFound();
  auto file = std::make_shared<http::FileHandle>(fd);
  if (::fstat(fd, &st) != 0) return Error::notFound();
  if (S_ISDIR(st.st_mode)) {
    path += "/index.html";
    fd = openForReading(path);
    if (fd < 0) return Error::notFound();
    file = std::make_shared<http::FileHandle>(fd);
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      return Error::plain("stat " + path + ": " + text::errnoText(err));
    }
  }
  // An "index.html" that is itself a directory has no size: the offset of its end means nothing.
  fileReply(res, req, baseName(path), st.st_mtim, std::move(file), !S_ISDIR(st.st_mode));
  return {};
}

HandlerFunc staticDirectoryHandler(std::string root) {
  auto shared = std::make_shared<const std::string>(std::move(root));
  // The work is synchronous; the coroutine only carries its result, so no reference to the
  // closure outlives the call.
  return [shared](Context& c) -> asio::awaitable<Error> {
    return ready(serveStatic(*shared, c.param("*"), c.request(), c.response()));
  };
}

}  // namespace web
