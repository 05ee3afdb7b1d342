// Request-head parsing: end-of-head search, request line, target forms and header fields.
#include "http/parser.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "http/headers.hpp"
#include "http/request.hpp"

namespace http {
namespace {

using Kind = ParseResult::Kind;

// Byte classes, one table so each test is a single load.
enum : std::uint8_t {
  // Each class is its own bit, so a test can join classes with |: is(c, kUnreserved | kSubDelim)
  // accepts a byte that is in either one.
  kToken = 1,      // tchar
  kHostHdr = 2,    // allowed in a Host header value
  kUnreserved = 4, // ALPHA DIGIT - . _ ~
  kSubDelim = 8,   // ! $ & ' ( ) * + , ; =
  kHex = 16,
  kAlpha = 32,
  kDigit = 64,
};

// Bytes from 0x80 up get no bits, so code that accepts them must test for them itself, as the host
// check in validAuthority does. '%' is neither unreserved nor a sub-delimiter, so the URI checks
// name it separately and then verify the escape.
constexpr auto kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kToken | kHostHdr | kUnreserved | kAlpha;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kToken | kHostHdr | kUnreserved | kAlpha;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kToken | kHostHdr | kUnreserved | kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] |= kToken;
  for (unsigned char c : std::string_view("!$%&'()*+,-.:;=[]_~")) t[c] |= kHostHdr;
  for (unsigned char c : std::string_view("-._~")) t[c] |= kUnreserved;
  for (unsigned char c : std::string_view("!$&'()*+,;=")) t[c] |= kSubDelim;
  return t;
}();

// The cast matters where char is signed: byte 0xE9 would otherwise become a negative index into
// the table.
inline bool is(char c, std::uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }
inline bool isCtl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool validEscapes(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    // Both digits must lie inside the view: "%4" has size 2 and fails because 0 + 2 >= 2, while
    // "%41" has size 3 and goes on to the digit test.
    if (i + 2 >= s.size()) return false;
    if (!is(s[i + 1], kHex) || !is(s[i + 2], kHex)) return false;
    i += 2;
  }
  return true;
}

bool validPort(std::string_view p) {
  for (char c : p)
    if (!is(c, kDigit)) return false;
  return true;
}

// host[:port] with an optional userinfo, as in an absolute or authority-form target.
bool validAuthority(std::string_view a) {
  // The last '@' ends the userinfo. An earlier one then falls into the user part, where '@' is not
  // an accepted byte, so "a@b@c" is refused.
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    std::string_view user = a.substr(0, at);
    for (char c : user)
      if (!is(c, kUnreserved | kSubDelim) && c != ':' && c != '%') return false;
    if (!validEscapes(user)) return false;
    a.remove_prefix(at + 1);
  }
  std::string_view host = a, port;
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = a.substr(1, close - 1);
    std::string_view after = a.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    // Without a zone, npos makes substr take the whole host. For "fe80::1%25eth0" zone is 7: addr
    // is "fe80::1", and z keeps its leading '%' so that validEscapes checks "%25" too.
    auto zone = host.find('%');
    std::string_view addr = host.substr(0, zone);
    if (addr.find(':') == std::string_view::npos) return false;
    for (char c : addr)
      if (!is(c, kHex) && c != ':' && c != '.') return false;
    if (zone != std::string_view::npos) {
      std::string_view z = host.substr(zone);
      for (char c : z)
        if (!is(c, kUnreserved) && c != '%') return false;
      if (!validEscapes(z)) return false;
    }
  } else {
    // Splitting at the first colon leaves further colons in the port, where they fail the digit
    // test; an IPv6 address without brackets, such as "::1", is refused that way.
    if (auto colon = a.find(':'); colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
    }
    for (char c : host)
      if (!is(c, kUnreserved | kSubDelim) && c != '%' && static_cast<unsigned char>(c) < 0x80)
        return false;
    if (!validEscapes(host)) return false;
  }
  return validPort(port);
}

void splitPath(std::string_view rest, RequestHead& head) {
  auto q = rest.find('?');
  head.path = rest.substr(0, q);
  head.hasQuery = q != std::string_view::npos;
  head.query = head.hasQuery ? rest.substr(q + 1) : std::string_view();
}

// The forms are tried in a fixed order: a leading '/', then "*", then the CONNECT authority, then
// the absolute form. So a CONNECT target that begins with '/' is split as a path. `t` must not be
// empty, because front() is read unchecked.
bool parseTarget(std::string_view method, std::string_view t, RequestHead& head) {
  for (char c : t)
    if (isCtl(c)) return false;
  head.authority = {};
  if (t.front() == '/') {
    splitPath(t, head);
    return validEscapes(head.path);
  }
  if (t == "*") {
    head.path = t;
    head.query = {};
    head.hasQuery = false;
    return true;
  }
  if (method == "CONNECT") {
    head.authority = t;
    head.path = {};
    head.query = {};
    head.hasQuery = false;
    return validAuthority(t);
  }
  // Absolute form: scheme ":" then "//" authority or a path.
  if (!is(t.front(), kAlpha)) return false;
  std::size_t i = 1;
  while (i < t.size() && (is(t[i], kAlpha | kDigit) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
  if (i == t.size() || t[i] != ':') return false;
  std::string_view rest = t.substr(i + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?");
    head.authority = rest.substr(0, end);
    if (!validAuthority(head.authority)) return false;
    // The userinfo is checked as part of the authority above and cut off here, so that it does not
    // reach Request::host.
    if (auto at = head.authority.rfind('@'); at != std::string_view::npos)
      head.authority.remove_prefix(at + 1);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (rest.empty() || rest.front() != '/') {
    // An opaque form ("mailto:x"): no path to route, only a query after its first '?'.
    splitPath(rest, head);
    if (!validEscapes(head.path)) return false;
    head.path = {};
    return true;
  }
  splitPath(rest, head);
  return validEscapes(head.path);
}

// The request line without its line end. Returns false with `err` set.
bool parseRequestLine(std::string_view line, RequestHead& head, ParseError& err) {
  // Splitting at the first two blanks leaves a further one in the version text. "GET  / HTTP/1.1"
  // yields an empty target and the version "/ HTTP/1.1", reported as badVersion because the target
  // is checked last.
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return err = ParseError::badRequestLine, false;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return err = ParseError::badRequestLine, false;
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view v = line.substr(sp2 + 1);
  for (char c : head.method)
    if (!is(c, kToken)) return err = ParseError::badMethod, false;
  // The length test comes first so that v[5] to v[7] are in range. It also refuses "HTTP/1.10",
  // which has 9 bytes.
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || !is(v[5], kDigit) || v[6] != '.' || !is(v[7], kDigit))
    return err = ParseError::badVersion, false;
  head.versionMajor = v[5] - '0';
  head.versionMinor = v[7] - '0';
  if (head.target.empty() || !parseTarget(head.method, head.target, head))
    return err = ParseError::badTarget, false;
  return true;
}

bool parseDecimal(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (!is(c, kDigit)) return false;
    int d = c - '0';
    // Tests for overflow before multiplying. With v = 922337203685477580, d = 7 passes and gives
    // INT64_MAX, while d = 8 lowers the limit to 922337203685477579 and fails.
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// The checks that need the whole head, in the order in which their replies take precedence.
bool checkHead(RequestHead& head, bool blankInName, ParseError& err) {
  const HeaderView* te = nullptr;
  const HeaderView* cl = nullptr;
  const HeaderView* host = nullptr;
  int teCount = 0, hostCount = 0;
  bool lengthsDiffer = false;
  for (const HeaderView& h : head.headers) {
    if (equalsIgnoreCase(h.name, "Transfer-Encoding")) {
      ++teCount;
      te = te ? te : &h;
    } else if (equalsIgnoreCase(h.name, "Content-Length")) {
      // Repeats are compared as text, so "5" twice is accepted but "5" and "05" are refused.
      if (cl != nullptr && cl->value != h.value) lengthsDiffer = true;
      cl = cl ? cl : &h;
    } else if (equalsIgnoreCase(h.name, "Host")) {
      ++hostCount;
      host = host ? host : &h;
    }
  }
  head.transferEncoding = teCount > 0;
  if (teCount > 0 && head.atLeast11()) {
    if (teCount > 1 || !equalsIgnoreCase(te->value, "chunked"))
      return err = ParseError::unsupportedTransferEncoding, false;
    head.chunked = true;
  }
  if (cl != nullptr) {
    std::int64_t n = 0;
    // The length is checked even when the body is chunked, so a bad one is refused rather than
    // ignored. A valid one beside chunked leaves contentLength at -1.
    if (lengthsDiffer || !parseDecimal(cl->value, n)) return err = ParseError::badContentLength, false;
    if (head.chunked) {
      head.lengthAndChunked = true;
    } else {
      head.contentLength = n;
    }
  }
  if (hostCount > 1) return err = ParseError::duplicateHost, false;
  if (host != nullptr) {
    head.hasHost = true;
    head.host = host->value;
  }
  if (head.versionMajor != 1) {
    // The preface carries no Host field, so it has to return before the Host check below.
    if (head.method == "PRI" && head.target == "*" && head.versionMajor == 2 &&
        head.versionMinor == 0 && head.headers.empty()) {
      head.http2Preface = true;
      return true;
    }
    return err = ParseError::unsupportedVersion, false;
  }
  if (head.atLeast11() && !head.hasHost && head.method != "CONNECT")
    return err = ParseError::missingHost, false;
  for (char c : head.host)
    if (!is(c, kHostHdr)) return err = ParseError::malformedHost, false;
  // Tested last, so a 1.1 head with a blank in a name and no Host field gets the missingHost
  // reply.
  if (blankInName) return err = ParseError::blankInHeaderName, false;
  return true;
}

// Splits and checks the header lines of a complete head. `block` runs from the first header
// line to the end of the empty line.
bool parseFields(std::string_view block, RequestHead& head, bool& blankInName, ParseError& err) {
  bool first = true;
  while (true) {
    // The block ends with an empty line, so a '\n' is found on each pass and the loop ends by
    // return. With npos, nl + 1 would wrap to 0 and the loop would not advance.
    auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return true;
    if (isBlank(line.front())) {
      // A folded continuation of the previous field's value.
      if (first) return err = ParseError::leadingFold, false;
      std::string_view more = trim(line);
      for (char c : more)
        if (isCtl(c) && c != '\t') return err = ParseError::badHeaderValue, false;
      HeaderView& prev = head.headers.back();
      if (more.empty()) continue;
      if (prev.value.empty()) {
        prev.value = more;
        continue;
      }
      // A value is copied at its first fold; equal data pointers show that a later fold continues
      // the same string. "X: a", " b", " c" becomes "a b", then "a b c". In a deque, adding a
      // string leaves the earlier ones, and the views into them, in place.
      if (head.unfolded.empty() || prev.value.data() != head.unfolded.back().data()) {
        head.unfolded.emplace_back(prev.value);
      }
      std::string& s = head.unfolded.back();
      s += ' ';
      s.append(more);
      // The append may have moved the string's storage, so the view is taken anew.
      prev.value = s;
      continue;
    }
    first = false;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return err = ParseError::badHeaderLine, false;
    std::string_view name = line.substr(0, colon);
    if (name.empty()) return err = ParseError::badHeaderName, false;
    for (char c : name) {
      if (is(c, kToken)) continue;
      if (c == ' ') {
        // A blank is noted instead of refused at once, so that errors found later in the head take
        // precedence; a tab goes on to the refusal below.
        blankInName = true;
        continue;
      }
      return err = ParseError::badHeaderName, false;
    }
    std::string_view value = trim(line.substr(colon + 1));
    for (char c : value)
      if (isCtl(c) && c != '\t') return err = ParseError::badHeaderValue, false;
    head.headers.push_back(HeaderView{name, value});
  }
}

void resetHead(RequestHead& head) {
  head.method = head.target = head.path = head.query = head.authority = head.host = {};
  head.hasQuery = head.hasHost = head.chunked = head.transferEncoding = false;
  head.lengthAndChunked = head.http2Preface = false;
  head.versionMajor = head.versionMinor = 0;
  head.headers.clear();
  head.contentLength = -1;
  head.unfolded.clear();
}

ParseResult fail(ParseError e) { return ParseResult{Kind::error, e, 0}; }

}  // namespace

// Works in two phases: it looks for the empty line that ends the head, then parses the whole head
// afresh. A new head needs a fresh `progress`. Until Kind::complete is returned, `head` does not
// hold a finished parse.
ParseResult parse(std::string_view buf, RequestHead& head, ParseProgress& progress) {
  const char* p = buf.data();
  const std::size_t n = buf.size();
  std::size_t i = progress.scanned;
  std::size_t end = 0;
  while (end == 0) {
    const void* hit = i < n ? std::memchr(p + i, '\n', n - i) : nullptr;
    if (hit == nullptr) {
      progress.scanned = n;
      return ParseResult{};
    }
    std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
    if (!progress.requestLineChecked) {
      // The request line can be judged before the rest arrives, so garbage is answered at once.
      std::string_view line(p, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ParseError err{};
      resetHead(head);
      if (!parseRequestLine(line, head, err)) return fail(err);
      progress.requestLineChecked = true;
    }
    // Is the line after this line end empty?
    if (nl + 1 >= n) {
      // Resumes at this line end, not after it, since what follows is still unknown. "GET /
      // HTTP/1.1\r\n" has 16 bytes and stops with scanned = 15; once "\r\n" arrives, the same '\n'
      // is found again and end becomes 18.
      progress.scanned = nl;
      return ParseResult{};
    }
    if (p[nl + 1] == '\n') {
      end = nl + 2;
    } else if (p[nl + 1] == '\r') {
      if (nl + 2 >= n) {
        progress.scanned = nl;
        return ParseResult{};
      }
      if (p[nl + 2] == '\n') end = nl + 3;
    }
    i = nl + 1;
  }

  // The early check may have run in a previous call, on a buffer that has moved since, so views
  // taken then could dangle. Everything is taken again from the present buffer.
  resetHead(head);
  std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(std::memchr(p, '\n', end)) - p);
  std::string_view line(p, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ParseError err{};
  if (!parseRequestLine(line, head, err)) return fail(err);
  bool blankInName = false;
  if (!parseFields(buf.substr(lineEnd + 1, end - lineEnd - 1), head, blankInName, err)) return fail(err);
  if (!checkHead(head, blankInName, err)) return fail(err);
  return ParseResult{Kind::complete, {}, end};
}

ParseResult parse(std::string_view buf, RequestHead& head) {
  ParseProgress progress;
  return parse(buf, head, progress);
}

void assignRequest(const RequestHead& head, Request& req) {
  req.method.assign(head.method);
  req.target.assign(head.target);
  req.path.assign(head.path);
  req.rawQuery.assign(head.query);
  req.hasQuery = head.hasQuery;
  req.versionMajor = head.versionMajor;
  req.versionMinor = head.versionMinor;
  if (!head.authority.empty()) {
    req.host.assign(head.authority);
  } else {
    req.host.assign(head.host);
  }
  req.contentLength.reset();
  if (head.contentLength >= 0) req.contentLength = head.contentLength;
  req.chunked = head.chunked;
  // Reuse the strings of the previous request on this connection.
  auto& fields = req.headers.fields();
  std::size_t k = 0;
  for (const HeaderView& h : head.headers) {
    // The chunk framing decides where the body ends, so the declared length is withheld from the
    // request's fields.
    if (head.chunked && equalsIgnoreCase(h.name, "Content-Length")) continue;
    if (k == fields.size()) fields.emplace_back();
    fields[k].name.assign(h.name);
    fields[k].value.assign(h.value);
    ++k;
  }
  // Drops what a previous request with more fields left behind: after 5 fields, a request with 3
  // overwrites the first three and cuts the last two.
  fields.resize(k);
}

}  // namespace http
