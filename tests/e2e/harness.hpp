// End-to-end harness: runs the real binary in a scratch working directory inside this test
// process's own network namespace, collects its standard output and error, and speaks raw HTTP.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

// A response as read off the wire.
struct Response {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;           // de-chunked
  std::string raw;            // every byte read for this response
  bool chunked = false;
  const std::string* header(std::string_view name) const;  // case-insensitive, first
  bool has(std::string_view name) const { return header(name) != nullptr; }
};

// A client connection to the server.
class Client {
 public:
  explicit Client(bool ipv6 = false, int port = 1337);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Reads one response. For HEAD (or a known bodiless answer) pass headOnly.
  std::optional<Response> read(bool headOnly = false);
  // Sends and reads one response.
  std::optional<Response> roundTrip(std::string_view bytes, bool headOnly = false);
  // Reads until the peer closes (or an error); returns all bytes.
  std::string readAll();
  // Whether the peer has closed the connection (waits for EOF up to the timeout).
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void shutdownWrite();
  void close();
  int fd() const { return fd_; }

 private:
  bool fill();
  int fd_ = -1;
  std::string buf_;
};

struct Options {
  bool copyViews = true;   // copy the example views/, css/, images/ into the scratch directory
  std::map<std::string, std::string> files;  // extra files (path relative to the scratch dir)
  std::map<std::string, std::string> env;    // extra environment variables (e.g. TZ)
  bool waitForStart = true;
  bool stdoutToFile = false;  // stdout to a regular file instead of a pipe
  std::function<void()> beforeExec;  // runs in the child before exec (e.g. to open a pty)
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& dir() const { return dir_; }
  int pid() const { return pid_; }
  // Waits until standard output holds at least n lines (request log lines, banner...).
  bool waitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until a line satisfies the predicate; returns it.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<std::string> lines();  // standard output so far, split at '\n'
  std::string out();                 // standard output so far
  std::string err();                 // standard error so far
  // Lines of standard output that are JSON request log lines (begin with {"time").
  std::vector<std::string> logLines();
  // Waits for the process to exit; returns the wait status.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int sig);

 private:
  void reader(int fd, std::string* into);
  Options opt_;
  std::string dir_;
  int pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool outClosed_ = false, errClosed_ = false;
  std::thread outThread_, errThread_;
  std::optional<int> status_;
};

// Shorthand: one request on a fresh connection.
std::optional<Response> get(std::string_view target, std::string_view extraHeaders = "");
std::optional<Response> request(std::string_view raw, bool headOnly = false);

std::string sourceDir();
std::string readFile(const std::string& path);

}  // namespace e2e
