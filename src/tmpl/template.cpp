// The template set: loading files by pattern, the naming rules across files, and execution with
// the one-time analysis under the set's lock.
#include "tmpl/template.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "text/quote.hpp"
#include "text/syserr.hpp"
#include "tmpl/analysis.hpp"
#include "tmpl/exec.hpp"
#include "tmpl/parse.hpp"

namespace tmpl {

// Holds the templates by name and the analysis built over them, both guarded by one mutex.
// parseGlob lists a directory and hands each matching file to parseText, which merges the
// definitions into the map and drops earlier analysis results. execute looks a name up and obtains
// its analysed instance under the lock, then runs it unlocked. Loading must therefore be finished
// before executions start.
struct Set::Impl {
  detail::TemplateMap templates;
  mutable std::mutex mu;
  // Built from a reference to templates, so it must stay declared after that member.
  mutable detail::Analysis analysis{templates};
};

Set::Set() : impl_(std::make_unique<Impl>()) {}
Set::~Set() = default;

namespace {

// A file name pattern where '*' stands for any run of bytes. A leading dot needs no match of its
// own, so hidden names match too.
bool matches(std::string_view pat, std::string_view name) {
  // Greedy match that remembers only the latest star: on a mismatch that star takes one more byte
  // and matching resumes behind it. With "*ab" and "aab", 'b' fails against the second 'a', so the
  // star takes the first 'a' and "ab" then matches.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() && pat[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Stars left over match the empty run; any other leftover means the name was too short.
  return p == pat.size();
}

std::string readFile(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + text::errnoText(errno);
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      int err = errno;
      ::close(fd);
      return "read " + path + ": " + text::errnoText(err);
    }
    if (r == 0) break;
    content.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return {};
}

}  // namespace

std::string Set::parseGlob(std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  std::string prefix, dir = ".";
  std::string_view filePattern = pattern;
  if (slash != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, slash + 1));
    dir = slash == 0 ? "/" : std::string(pattern.substr(0, slash));
    filePattern = pattern.substr(slash + 1);
  }

  // A directory that is missing or cannot be listed simply has no matches.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Copied, because the next readdir may overwrite the entry.
      if (matches(filePattern, name)) names.emplace_back(name);
    }
    ::closedir(d);
  }
  if (names.empty())
    return "template: pattern matches no files: `" + std::string(pattern) + "`";
  // readdir gives no fixed order, and the order decides which definition wins: with content in
  // both, b.x replaces a.x.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string content;
    // An error stops the load, but files already parsed stay in the set.
    if (std::string err = readFile(prefix + name, content); !err.empty()) return err;
    if (std::string err = parseText(name, content); !err.empty()) return err;
  }
  return {};
}

std::string Set::parseText(std::string_view baseName, std::string_view text) {
  std::vector<std::unique_ptr<detail::Template>> defs;
  // Parsed before the lock is taken, so text that fails leaves the set untouched.
  if (std::string err = detail::parseFile(baseName, text, defs); !err.empty()) return err;
  std::lock_guard lock(impl_->mu);
  // Cleared before the map changes, as replacing a definition below can destroy the old template.
  impl_->analysis.clear();
  for (auto& def : defs) {
    auto it = impl_->templates.find(def->name);
    if (it == impl_->templates.end()) {
      std::string name = def->name;
      impl_->templates.emplace(std::move(name), std::move(def));
    } else if (!def->empty) {
      // A later file's definition with content wins; an empty one never replaces.
      it->second = std::move(def);
    }
  }
  return {};
}

std::string Set::execute(std::string& out, std::string_view name, const Value& data) const {
  const detail::Instance* inst = nullptr;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->templates.find(name);
    if (it == impl_->templates.end()) {
      std::string err = "template: ";
      text::appendQuoted(err, name);
      err += " is undefined";
      return err;
    }
    if (std::string err = impl_->analysis.root(*it->second, inst); !err.empty()) return err;
  }
  return detail::run(*inst, data, out);
}

// Also true for a template whose definition is empty.
bool Set::has(std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  return impl_->templates.find(name) != impl_->templates.end();
}

}  // namespace tmpl
