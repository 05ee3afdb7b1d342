/*
 * Runs the real server binary as a child process in a throwaway directory and talks to it over
 * plain loopback sockets. On the client side received bytes gather in one buffer, from which
 * responses are parsed and cut off one at a time, so pipelined answers and early bytes are kept.
 * On the server side a thread per pipe appends output to a string under a shared mutex and wakes
 * the waiting calls. With stdout sent to a file there is no such thread, and the file is read or
 * polled instead. Destruction kills the process if it has not been reaped, joins the threads, then
 * deletes the directory.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Header names and the word "chunked" may come in any letter case. The casts matter because
// std::tolower is undefined for negative char values.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// send() may take only part of the bytes, so that part is cut off and the loop goes on. Errors
// other than EINTR end it without a report; a test notices when it reads. MSG_NOSIGNAL keeps a
// write to a closed connection from killing the test process.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Returns the first match or null. The pointer leads into headers, so it must not outlive the
// Response.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ieq(k, name)) return &v;
  return nullptr;
}

Client::Client(bool ipv6, int port) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A refused connection leaves fd_ at -1; read() then returns nothing at once.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  timeval tv{30, 0};  // a hung server fails the test instead of hanging it
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Client::~Client() { close(); }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::send(std::string_view bytes) { writeAll(fd_, bytes); }

void Client::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Adds what one recv() brings to buf_. End of stream, the 30 s timeout and errors all give false,
// so callers cannot tell a closed connection from a silent one; closedByPeer() can.
bool Client::fill() {
  char tmp[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<Response> Client::read(bool headOnly) {
  if (fd_ < 0) return std::nullopt;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Response r;
  // Keeps the CR LF of the last header line, so every line in the loop below ends with one.
  std::string head = buf_.substr(0, end + 2);
  std::size_t pos = head.find("\r\n");
  r.statusLine = head.substr(0, pos);
  // "HTTP/1.1 404" has 12 characters, and the code starts at offset 9.
  if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  pos += 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    std::string line = head.substr(pos, e - pos);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(name, value);
    pos = e + 2;
  }
  std::size_t consumed = end + 4;
  // An answer to HEAD cannot be recognised from its bytes, so the caller has to pass headOnly.
  bool bodiless = headOnly || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  const std::string* te = r.header("Transfer-Encoding");
  const std::string* cl = r.header("Content-Length");
  if (!bodiless && te && ieq(*te, "chunked")) {
    r.chunked = true;
    // An offset rather than a pointer, since fill() can move the buffer. A round takes size line,
    // data and CR LF: "801\r\n" announces 2049 bytes.
    std::size_t p = consumed;
    for (;;) {
      std::size_t le;
      while ((le = buf_.find("\r\n", p)) == std::string::npos)
        if (!fill()) return std::nullopt;
      std::size_t size = std::stoul(buf_.substr(p, le - p), nullptr, 16);
      p = le + 2;
      if (size == 0) {
        while ((le = buf_.find("\r\n", p)) == std::string::npos)
          if (!fill()) return std::nullopt;
        p = le + 2;  // no trailers expected
        break;
      }
      while (buf_.size() < p + size + 2)
        if (!fill()) return std::nullopt;
      r.body += buf_.substr(p, size);
      p += size + 2;
    }
    consumed = p;
  } else if (!bodiless && cl) {
    std::size_t n = std::stoul(*cl);
    while (buf_.size() < consumed + n)
      if (!fill()) break;
    // If the server closes early, the body is returned short: with 24 bytes announced and 10
    // received, n becomes 10.
    n = std::min(n, buf_.size() - consumed);
    r.body = buf_.substr(consumed, n);
    consumed += n;
  } else if (!bodiless && !cl) {
    // Without a length or chunking the body runs to the close; on a connection that stays open
    // this lasts until the receive timeout.
    while (fill()) {
    }
    r.body = buf_.substr(consumed);
    consumed = buf_.size();
  }
  r.raw = buf_.substr(0, consumed);
  // Bytes past this answer stay for the next read().
  buf_.erase(0, consumed);
  return r;
}

std::optional<Response> Client::roundTrip(std::string_view bytes, bool headOnly) {
  send(bytes);
  return read(headOnly);
}

std::string Client::readAll() {
  while (fill()) {
  }
  std::string s = std::move(buf_);
  buf_.clear();
  return s;
}

bool Client::closedByPeer(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc <= 0) return false;
    char c[4096];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n == 0) return true;
    // A reset counts as a close too. Bytes that arrive first are kept, and the wait goes on with
    // the time left.
    if (n < 0) return errno != EAGAIN && errno != EINTR;
    buf_.append(c, static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------------------------------------

std::string sourceDir() { return CONTACTS_SOURCE_DIR; }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Server::Server(Options options) : opt_(std::move(options)) {
  char tmpl[] = "/tmp/contacts-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  if (opt_.copyViews) {
    for (const char* d : {"views", "css", "images"})
      fs::copy(sourceDir() + "/" + d, dir_ + "/" + d, fs::copy_options::recursive);
  }
  // Written after the copy, so an entry with the same path replaces a copied view.
  for (const auto& [path, content] : opt_.files) {
    fs::path p = fs::path(dir_) / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  int outPipe[2] = {-1, -1}, errPipe[2];
  int outFile = -1;
  if (opt_.stdoutToFile) {
    outFile = ::open((dir_ + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Close-on-exec keeps these ends out of other servers the tests start; dup2() clears it for
  // descriptors 1 and 2. A stray write end would hold off the end of file that reader() waits for.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(opt_.stdoutToFile ? outFile : outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    for (const auto& [k, v] : opt_.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (opt_.beforeExec) opt_.beforeExec();
    ::execl(CONTACTS_BINARY, CONTACTS_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The parent gives up its own write ends for the same reason.
  if (opt_.stdoutToFile) {
    ::close(outFile);
    // No thread reads stdout in this mode, so this makes waitForLine() return nothing at once
    // instead of waiting out its timeout.
    outClosed_ = true;
  } else {
    ::close(outPipe[1]);
    outThread_ = std::thread([this, fd = outPipe[0]] { reader(fd, &out_); });
  }
  ::close(errPipe[1]);
  errThread_ = std::thread([this, fd = errPipe[0]] { reader(fd, &err_); });
  if (opt_.waitForStart) {
    if (opt_.stdoutToFile) {
      // Poll the file: the harness has no pipe to wait on here.
      for (int i = 0; i < 2000; ++i) {
        if (readFile(dir_ + "/.stdout").find("http server started on") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      waitForLine([](const std::string& l) { return l.find("http server started on") != std::string::npos; });
    }
  }
}

void Server::reader(int fd, std::string* into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      (into == &out_ ? outClosed_ : errClosed_) = true;
      cv_.notify_all();
      break;
    }
    into->append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

Server::~Server() {
  // Once reaped, the pid may belong to another process, so it is signalled only while no status is
  // stored.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool Server::waitForLines(std::size_t n, std::chrono::milliseconds timeout) {
  if (opt_.stdoutToFile) {
    // No pipe to wait on: poll the file.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::string s = out();
      if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= n) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::unique_lock lock(mu_);
  // The wait also ends when stdout closes, hence the second count: a server that exits after 3
  // lines gives false for n = 12.
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= n || outClosed_;
  }) && static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= n;
}

std::optional<std::string> Server::waitForLine(const std::function<bool(const std::string&)>& pred,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<std::string> found;
  // Scans all output again at each wake-up, so a line printed before the call matches too. pred
  // runs with mu_ held and must not call out() or lines().
  cv_.wait_for(lock, timeout, [&] {
    std::size_t start = 0, e;
    while ((e = out_.find('\n', start)) != std::string::npos) {
      std::string line = out_.substr(start, e - start);
      if (pred(line)) {
        found = line;
        return true;
      }
      start = e + 1;
    }
    return outClosed_;
  });
  return found;
}

std::vector<std::string> Server::lines() {
  std::string s = out();
  std::vector<std::string> v;
  std::size_t start = 0, e;
  while ((e = s.find('\n', start)) != std::string::npos) {
    v.push_back(s.substr(start, e - start));
    start = e + 1;
  }
  return v;
}

std::string Server::out() {
  if (opt_.stdoutToFile) return readFile(dir_ + "/.stdout");
  std::lock_guard lock(mu_);
  return out_;
}

std::string Server::err() {
  std::lock_guard lock(mu_);
  return err_;
}

std::vector<std::string> Server::logLines() {
  std::vector<std::string> v;
  for (auto& l : lines())
    if (l.rfind("{\"time\"", 0) == 0 && l.find("\"remote_ip\"") != std::string::npos) v.push_back(l);
  return v;
}

std::optional<int> Server::wait(std::chrono::milliseconds timeout) {
  // The stored value is the raw waitpid() status, to be taken apart with WIFEXITED and the like. A
  // reaped child cannot be waited for twice.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pipes close once the process is gone; collect what it wrote.
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
  return status_;
}

void Server::kill(int sig) { ::kill(pid_, sig); }

std::optional<Response> get(std::string_view target, std::string_view extraHeaders) {
  Client c;
  // extraHeaders must be whole lines, each ending in CR LF, because the blank line follows
  // directly.
  std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
                    std::string(extraHeaders) + "\r\n";
  return c.roundTrip(req);
}

std::optional<Response> request(std::string_view raw, bool headOnly) {
  Client c;
  return c.roundTrip(raw, headOnly);
}

}  // namespace e2e
