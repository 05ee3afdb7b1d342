// Precondition evaluation: pure, over header values and the file's modification time.
#include "web/conditional.hpp"

#include "text/ascii.hpp"
#include "text/timefmt.hpp"

namespace web {
namespace {

// Decides whether a file request gets the file, a 304 or a 412, and whether its Range header
// stands. Each condition has a function that yields a Cond, and evaluatePreconditions combines
// them, letting a tag condition silence the date condition paired with it. The tag lists are
// walked by scanList, which takes the comparison, strong or weak, from its caller.
constexpr auto trim = text::trimSpace;

// None means the condition takes no part, for instance because its header is absent or its date
// does not parse.
enum class Cond { None, True, False };

bool strongMatch(std::string_view a, std::string_view b) {
  // As both sides are equal, testing one for a leading quote rules out weak tags: W/"a" does not
  // match even itself.
  return a == b && !a.empty() && a.front() == '"';
}

std::string_view withoutWeak(std::string_view t) {
  if (t.starts_with("W/")) t.remove_prefix(2);
  return t;
}

bool weakMatch(std::string_view a, std::string_view b) { return withoutWeak(a) == withoutWeak(b); }

// The list scan shared by If-Match and If-None-Match: True on a member "*" or a match, False
// when the list ends or a malformed member stops it first. A member is "*" or one entity tag,
// with nothing but white space before the comma that ends it.
template <class Match>
bool scanList(std::string_view list, Match&& match) {
  while (true) {
    list = trim(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    const bool star = list.front() == '*';
    std::string_view tag, rest;
    if (star) {
      rest = list.substr(1);
    } else if ((tag = scanEntityTag(list, rest)).empty()) {
      return false;
    }
    rest = trim(rest);
    // Checked before the comparison, so in a list such as "a" x the tag "a" does not count even if
    // it is the file's.
    if (!rest.empty() && rest.front() != ',') return false;
    if (star || match(tag)) return true;
    list = rest;
  }
}

Cond ifMatch(const ConditionalHeaders& h, std::string_view etag) {
  if (h.ifMatch.empty()) return Cond::None;
  return scanList(h.ifMatch, [&](std::string_view t) { return strongMatch(t, etag); })
             ? Cond::True
             : Cond::False;
}

Cond ifUnmodifiedSince(const ConditionalHeaders& h, std::time_t mtime, bool dated) {
  if (h.ifUnmodifiedSince.empty() || !dated) return Cond::None;
  auto t = text::parseHttpDate(h.ifUnmodifiedSince);
  if (!t) return Cond::None;
  // Equality counts as unmodified, since mtime is cut to whole seconds.
  return mtime <= *t ? Cond::True : Cond::False;
}

Cond ifNoneMatch(const ConditionalHeaders& h, std::string_view etag) {
  // A header that is present but empty goes on to the scan, finds nothing and gives True, which
  // keeps If-Modified-Since from being consulted.
  if (!h.ifNoneMatch) return Cond::None;
  return scanList(*h.ifNoneMatch, [&](std::string_view t) { return weakMatch(t, etag); })
             ? Cond::False
             : Cond::True;
}

Cond ifModifiedSince(const ConditionalHeaders& h, std::time_t mtime, bool dated) {
  if (h.ifModifiedSince.empty() || !dated) return Cond::None;
  auto t = text::parseHttpDate(h.ifModifiedSince);
  if (!t) return Cond::None;
  return mtime <= *t ? Cond::False : Cond::True;
}

Cond ifRange(const ConditionalHeaders& h, std::string_view etag, std::time_t mtime) {
  if (!h.ifRange) return Cond::None;
  std::string_view rest;
  std::string_view tag = scanEntityTag(*h.ifRange, rest);
  if (!tag.empty()) return strongMatch(tag, etag) ? Cond::True : Cond::False;
  auto t = text::parseHttpDate(*h.ifRange);
  // Neither a tag nor a date: the condition fails, so the Range header is dropped and the whole
  // file answered.
  if (!t) return Cond::False;
  return *t == mtime ? Cond::True : Cond::False;
}

}  // namespace

std::string_view scanEntityTag(std::string_view s, std::string_view& rest) {
  s = trim(s);
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  // The shortest tag is a pair of quotes, hence two characters after any "W/".
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      // The tag keeps its "W/" and quotes: from W/"a", "b" this returns W/"a" and leaves rest at
      // the comma.
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

ConditionalOutcome evaluatePreconditions(const ConditionalHeaders& h, std::string_view etag,
                                         std::time_t mtime, bool dated) {
  Cond c = ifMatch(h, etag);
  // If-Unmodified-Since is looked at only when If-Match is absent or empty.
  if (c == Cond::None) c = ifUnmodifiedSince(h, mtime, dated);
  if (c == Cond::False) return {Precondition::PreconditionFailed, false};

  switch (ifNoneMatch(h, etag)) {
    case Cond::False:
      return {Precondition::NotModified, false};
    case Cond::None:
      if (ifModifiedSince(h, mtime, dated) == Cond::False)
        return {Precondition::NotModified, false};
      break;
    case Cond::True:
      break;
  }

  // None also lets the range stand, so a Range without If-Range is honoured.
  bool useRange = !h.range.empty() && ifRange(h, etag, mtime) != Cond::False;
  return {Precondition::Proceed, useRange};
}

}  // namespace web
