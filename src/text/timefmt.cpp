/*
 * Turns times and durations into text for logs and HTTP headers, and reads HTTP dates back.
 * Parsing tries three layouts in turn; each drives a Scan cursor across the text, and make then
 * checks the ranges and computes the epoch seconds without the C library's time zone. Log
 * timestamps use local time and keep their formatted parts in thread-local caches, so threads
 * share nothing there and need no lock. The append functions add to the caller's string, and the
 * string-returning ones wrap them.
 */
#include "text/timefmt.hpp"

#include <cstdlib>
#include <cstring>

namespace text {
namespace {

// Expects a non-negative value and writes its last two digits, zero-padded: 6 gives 06.
void append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void append4(std::string& out, int v) {
  append2(out, v / 100);
  append2(out, v % 100);
}

// Sunday comes first because appendHttpDate indexes this table with tm_wday, where 0 is Sunday;
// kMonths likewise follows tm_mon, where 0 is January.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of a year and January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The y - 399 makes the division round down for negative
  // years, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself y is 1969, era 4,
  // yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int daysIn(int month, int year) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  // The month must be 1 to 12, or the index leaves the table; make tests the month before it calls
  // this.
  return kLen[month - 1];
}

// A small cursor over the date text.
struct Scan {
  std::string_view s;
  // Once false this stays false, and later steps then consume nothing and return 0 or false. The
  // parsers can therefore run all their steps and test it once before using the values.
  bool ok = true;
  bool lit(std::string_view l) {
    if (ok && s.substr(0, l.size()) == l) {
      s.remove_prefix(l.size());
      return true;
    }
    ok = false;
    return false;
  }
  int digits(std::size_t n) {
    if (!ok || s.size() < n) return ok = false, 0;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return ok = false, 0;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  int month() {
    // Names match by exact case, and a remainder shorter than three characters simply fails to
    // match.
    for (int i = 0; i < 12; ++i)
      if (ok && s.substr(0, 3) == kMonths[i]) {
        s.remove_prefix(3);
        return i + 1;
      }
    ok = false;
    return 0;
  }
  void dayName(bool longForm) {
    for (int i = 0; i < 7; ++i) {
      std::string_view n = longForm ? kLongDays[i] : kDays[i];
      if (ok && s.substr(0, n.size()) == n) {
        s.remove_prefix(n.size());
        return;
      }
    }
    ok = false;
  }
};

std::optional<std::time_t> make(int y, int mo, int d, int h, int mi, int sec) {
  // The month test must come before daysIn, which indexes by month. Fields come from unsigned
  // digits, so only upper bounds matter for the clock; a leap second written as 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(mo, y) || h > 23 || mi > 59 || sec > 59)
    return std::nullopt;
  return static_cast<std::time_t>(daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec);
}

void clock(Scan& sc, int& h, int& mi, int& sec) {
  h = sc.digits(2);
  sc.lit(":");
  mi = sc.digits(2);
  sc.lit(":");
  sec = sc.digits(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> parseImf(std::string_view s) {
  // The day name must be a known one but is not compared with the date. Text left over after GMT
  // makes the parse fail.
  Scan sc{s};
  sc.dayName(false);
  sc.lit(", ");
  int d = sc.digits(2);
  sc.lit(" ");
  int mo = sc.month();
  sc.lit(" ");
  int y = sc.digits(4);
  sc.lit(" ");
  int h, mi, sec;
  clock(sc, h, mi, sec);
  sc.lit(" GMT");
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  return make(y, mo, d, h, mi, sec);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the zone is an abbreviation of letters.
std::optional<std::time_t> parseRfc850(std::string_view s) {
  Scan sc{s};
  sc.dayName(true);
  sc.lit(", ");
  int d = sc.digits(2);
  sc.lit("-");
  int mo = sc.month();
  sc.lit("-");
  int yy = sc.digits(2);
  sc.lit(" ");
  int h, mi, sec;
  clock(sc, h, mi, sec);
  sc.lit(" ");
  if (!sc.ok) return std::nullopt;
  if (sc.s != "GMT") return std::nullopt;
  // Two-digit years pivot at 69: 94 becomes 1994, 69 becomes 1969 and 68 becomes 2068.
  int y = yy >= 69 ? 1900 + yy : 2000 + yy;
  return make(y, mo, d, h, mi, sec);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::time_t> parseAsctime(std::string_view s) {
  Scan sc{s};
  sc.dayName(false);
  sc.lit(" ");
  int mo = sc.month();
  sc.lit(" ");
  if (!sc.ok) return std::nullopt;
  // A one-digit day is padded with a space. For "Nov  6 08" the first space is already consumed,
  // this drops the second, and the character after 6 is no digit, so one digit is read.
  if (!sc.s.empty() && sc.s[0] == ' ') sc.s.remove_prefix(1);
  int d;
  if (sc.s.size() >= 2 && sc.s[1] >= '0' && sc.s[1] <= '9')
    d = sc.digits(2);
  else
    d = sc.digits(1);
  sc.lit(" ");
  int h, mi, sec;
  clock(sc, h, mi, sec);
  sc.lit(" ");
  int y = sc.digits(4);
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  return make(y, mo, d, h, mi, sec);
}

// Writes v / 10^prec with its fraction, trailing zeros (and a bare point) dropped.
void appendFrac(std::string& out, std::uint64_t v, int prec) {
  // Digits come out lowest first, so they are stored reversed with the point last and then emitted
  // backwards. With v 1500000 and prec 6, buf holds "5.", the whole part is 1 and the result is
  // 1.5.
  char buf[32];
  int n = 0;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[n++] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[n++] = '.';
  std::string whole = std::to_string(v);
  out += whole;
  while (n > 0) out += buf[--n];
}

}  // namespace

void appendLogTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder. For -1
  // ns, secs 0 and frac -1 become secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // Every line of a second shares its date, clock and offset: convert once per thread and second
  // (and again when TZ names another zone).
  thread_local std::time_t cachedSecs = -1;
  thread_local std::string cachedTz;
  thread_local std::string cachedClock;  // "2006-01-02T15:04:05"
  thread_local std::string cachedZone;   // "Z" or "+hh:mm"
  const char* tz = std::getenv("TZ");
  // An unset TZ is keyed as a single NUL byte, which no environment value can contain, so it stays
  // distinct from a TZ set to empty.
  std::string_view tzName = tz ? std::string_view(tz) : std::string_view("\0", 1);
  if (secs != cachedSecs || tzName != cachedTz) {
    cachedTz.assign(tzName);
    struct tm tm;
    localtime_r(&secs, &tm);
    cachedClock.clear();
    append4(cachedClock, tm.tm_year + 1900);
    cachedClock += '-';
    append2(cachedClock, tm.tm_mon + 1);
    cachedClock += '-';
    append2(cachedClock, tm.tm_mday);
    cachedClock += 'T';
    append2(cachedClock, tm.tm_hour);
    cachedClock += ':';
    append2(cachedClock, tm.tm_min);
    cachedClock += ':';
    append2(cachedClock, tm.tm_sec);
    long off = tm.tm_gmtoff;
    cachedZone.clear();
    if (off == 0) {
      cachedZone += 'Z';
    } else {
      cachedZone += off < 0 ? '-' : '+';
      // The sign is already written, so the offset is made positive before it is split: -12600
      // gives -03:30. Seconds of an offset are dropped.
      if (off < 0) off = -off;
      append2(cachedZone, static_cast<int>(off / 3600));
      cachedZone += ':';
      append2(cachedZone, static_cast<int>(off / 60 % 60));
    }
    cachedSecs = secs;
  }
  out += cachedClock;
  if (frac != 0) {
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    // A nonzero frac guarantees a nonzero digit, so trimming stops before len reaches 0. A frac of
    // 120000000 is written as .12.
    std::size_t len = 9;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, len);
  }
  out += cachedZone;
}

std::string logTimestamp(std::chrono::system_clock::time_point t) {
  std::string s;
  appendLogTimestamp(s, t);
  return s;
}

void appendDuration(std::string& out, std::int64_t d) {
  if (d == 0) {
    out += "0s";
    return;
  }
  bool neg = d < 0;
  // Adding 1 before negating avoids overflow for the smallest int64 value, whose magnitude does
  // not fit in the signed type.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
  if (neg) out += '-';
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out += std::to_string(u);
      out += "ns";
    } else if (u < 1000000) {
      appendFrac(out, u, 3);
      out += "\xC2\xB5s";
    } else {
      appendFrac(out, u, 6);
      out += "ms";
    }
    return;
  }
  std::uint64_t secsTotal = u / 1000000000ULL;
  std::uint64_t frac = u % 1000000000ULL;
  std::uint64_t hours = secsTotal / 3600;
  std::uint64_t mins = secsTotal / 60 % 60;
  std::uint64_t secs = secsTotal % 60;
  if (hours > 0) {
    out += std::to_string(hours);
    out += 'h';
  }
  // Minutes are written even when zero if hours precede them, so 3600 s gives 1h0m0s, while 90.5 s
  // gives 1m30.5s.
  if (hours > 0 || mins > 0) {
    out += std::to_string(mins);
    out += 'm';
  }
  appendFrac(out, secs * 1000000000ULL + frac, 9);
  out += 's';
}

std::string durationText(std::int64_t ns) {
  std::string s;
  appendDuration(s, ns);
  return s;
}

void appendHttpDate(std::string& out, std::time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  out += kDays[tm.tm_wday];
  out += ", ";
  append2(out, tm.tm_mday);
  out += ' ';
  out += kMonths[tm.tm_mon];
  out += ' ';
  append4(out, tm.tm_year + 1900);
  out += ' ';
  append2(out, tm.tm_hour);
  out += ':';
  append2(out, tm.tm_min);
  out += ':';
  append2(out, tm.tm_sec);
  out += " GMT";
}

std::string httpDate(std::time_t t) {
  std::string s;
  appendHttpDate(s, t);
  return s;
}

std::optional<std::time_t> parseHttpDate(std::string_view s) {
  // Each parser starts again from the whole text. The layouts cannot be confused, since they
  // differ right after the day name: "Sun,", "Sunday," or "Sun ".
  if (auto t = parseImf(s)) return t;
  if (auto t = parseRfc850(s)) return t;
  return parseAsctime(s);
}

}  // namespace text
