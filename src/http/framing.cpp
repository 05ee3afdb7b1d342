// Answer framing and the per-thread Date cache.
#include "http/framing.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include "text/timefmt.hpp"

namespace http {
namespace {

// Turns a response and a few facts about its request into the head of the answer, and tells the
// caller through Framing how many body bytes follow, whether they are chunked and whether to close
// afterwards. frameAnswer first scans the handler's fields, then settles length and closing, and
// only then writes, because the fields it emits depend on both decisions. It only appends to the
// caller's string and sends nothing itself. The sort buffer and the date cache are per thread, so
// neither needs a lock.
bool bodilessStatus(int status) { return status < 200 || status == 204 || status == 304; }

// Header bytes never carry a line break onto the wire: each becomes a blank.
void appendSafe(std::string& out, std::string_view s) {
  std::size_t start = out.size();
  out.append(s);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendNumber(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Takes digits only once the outer blanks are trimmed, so "+5", "-1" and "5, 5" all fail. A number
// too large for 64 bits fails in from_chars.
bool parseLength(std::string_view s, std::int64_t& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

bool hasToken(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
    if (i > start && equalsIgnoreCase(list.substr(start, i - start), token)) return true;
  }
  return false;
}

Framing frameAnswer(const Response& res, const FramingInput& in, std::string_view date, std::string& out) {
  const bool v11 = in.versionMajor > 1 || (in.versionMajor == 1 && in.versionMinor >= 1);
  int status = res.status();
  // Must come before the bodiless test: a status of 42 would otherwise count as below 200 and lose
  // its body.
  if (status < 100 || status > 999) status = 500;
  const bool bodiless = bodilessStatus(status);
  const Headers& h = res.headers();

  std::int64_t declared = -1;
  bool hasDate = false;
  bool hasConnection = false;
  bool answerCloses = false;
  for (const HeaderField& f : h.fields()) {
    // The first Content-Length that parses wins; an unreadable one leaves -1, so a later one still
    // gets its turn.
    if (declared < 0 && equalsIgnoreCase(f.name, "Content-Length")) {
      if (!parseLength(f.value, declared)) declared = -1;
    } else if (equalsIgnoreCase(f.name, "Date")) {
      hasDate = true;
    } else if (equalsIgnoreCase(f.name, "Connection")) {
      hasConnection = true;
      answerCloses = answerCloses || hasToken(f.value, "close");
    }
  }

  Framing fr;
  const std::int64_t size = res.size();
  std::int64_t length = -1;  // the Content-Length to write, -1 for none
  bool unframed = false;
  if (bodiless) {
    fr.bodyBytes = 0;
  } else if (declared >= 0) {
    // The declared length caps the body: with 10 bytes held and 4 declared, 4 are sent; with 4
    // held and 10 declared, 4 are sent and the connection closes.
    length = declared;
    fr.bodyBytes = in.head ? 0 : std::min(size, declared);
    // The client waits for bytes that never come: only a close ends the answer.
    if (!in.head && size < declared) fr.close = true;
  } else if (size <= kHeldBackBody) {
    // A HEAD answer with an empty body gets no length, since 0 might not be what a GET would
    // return.
    if (!(in.head && size == 0)) length = size;
    fr.bodyBytes = in.head ? 0 : size;
  } else if (in.head) {
    fr.bodyBytes = 0;
  } else if (v11) {
    fr.chunked = true;
    fr.bodyBytes = size;
  } else {
    // HTTP/1.0 has no chunked coding, so closing the connection marks the end of the body.
    unframed = true;
    fr.bodyBytes = size;
  }

  if (in.mustClose || in.closeRequested || answerCloses || unframed) fr.close = true;
  // An older client keeps its connection only if it asked to and can tell where the answer ends
  // without a close.
  if (!v11 && !(in.keepAliveRequested && (length >= 0 || in.head || bodiless))) fr.close = true;

  out.append(v11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  appendNumber(out, status);
  out += ' ';
  out.append(reasonPhrase(status));
  out.append("\r\n");

  // The handler's fields in name order (stable for repeated names).
  thread_local std::vector<const HeaderField*> sorted;
  // The pointers left from the previous call are stale; clearing drops them but keeps the
  // capacity.
  sorted.clear();
  for (const HeaderField& f : h.fields()) {
    // Dropped because the framing chosen above writes its own; a second, differing one would
    // contradict it.
    if (equalsIgnoreCase(f.name, "Content-Length") || equalsIgnoreCase(f.name, "Transfer-Encoding")) continue;
    sorted.push_back(&f);
  }
  auto byName = [](const HeaderField* a, const HeaderField* b) { return a->name < b->name; };
  if (sorted.size() <= 32) {
    // An insertion sort: stable like stable_sort, without its temporary buffer.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const HeaderField* f = sorted[i];
      std::size_t j = i;
      // The strict comparison stops at an equal name, so repeated fields such as Set-Cookie keep
      // their order.
      for (; j > 0 && byName(f, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
      sorted[j] = f;
    }
  } else {
    std::stable_sort(sorted.begin(), sorted.end(), byName);
  }
  for (const HeaderField* f : sorted) {
    appendSafe(out, f->name);
    out.append(": ");
    appendSafe(out, f->value);
    out.append("\r\n");
  }

  if (fr.close) {
    // If the handler's own Connection field holds "close", it has already been written above.
    if ((v11 || in.announceClose) && !answerCloses) out.append("Connection: close\r\n");
  } else if (!v11 && !hasConnection) {
    out.append("Connection: keep-alive\r\n");
  }
  if (fr.chunked) out.append("Transfer-Encoding: chunked\r\n");
  if (!hasDate) {
    out.append("Date: ");
    out.append(date);
    out.append("\r\n");
  }
  if (length >= 0) {
    out.append("Content-Length: ");
    appendNumber(out, length);
    out.append("\r\n");
  }
  out.append("\r\n");
  return fr;
}

// The view points into this thread's cache, so use it before a later call here rewrites the text.
std::string_view cachedHttpDate() {
  struct Cache {
    std::time_t second = -1;
    std::string text;
  };
  thread_local Cache cache;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  if (ts.tv_sec != cache.second) {
    cache.second = ts.tv_sec;
    cache.text.clear();
    text::appendHttpDate(cache.text, ts.tv_sec);
  }
  return cache.text;
}

}  // namespace http
