// The contacts application: an in-memory list of contacts served as an HTML page, with adding
// and deleting through the web layer and the template engine beneath it.
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/template.hpp"
#include "tmpl/value.hpp"
#include "web/app.hpp"
#include "web/context.hpp"

// Serves contacts from one global page that handlers on the web layer read and change. Index
// rendering holds the lock shared, while adding and deleting hold it exclusively, and no handler
// keeps a guard across a co_await. Replies go through the renderer installed at startup, which
// looks up templates by name and reads these structs through their Record specializations. main
// fills the page and parses the views before it starts the server, so handlers find both ready.
struct Contact {
  std::string Name;
  std::string Email;
  std::int64_t Id;
};

struct Data {
  std::vector<Contact> Contacts;

  // Linear search by id, giving -1 when none matches. The index is a position in the vector, so it
  // holds only until the next erase and must be used under the same lock.
  std::int64_t indexOf(std::int64_t id) const {
    for (std::size_t i = 0; i < Contacts.size(); ++i)
      if (Contacts[i].Id == id) return static_cast<std::int64_t>(i);
    return -1;
  }

  bool hasEmail(std::string_view email) const {
    for (const Contact& c : Contacts)
      if (c.Email == email) return true;
    return false;
  }
};

// Both maps are keyed by form field name. A rejected add fills Values with what was typed and
// Errors with the message; empty maps give a blank form.
struct FormData {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};

struct Page {
  ::Data Data;
  FormData Form;
};

template <>
struct tmpl::Record<Contact> {
  static constexpr std::string_view name = "main.Contact";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Contact::Name>("Name"),
                                               tmpl::field<&Contact::Email>("Email"),
                                               tmpl::field<&Contact::Id>("Id")};
};
template <>
struct tmpl::Record<Data> {
  static constexpr std::string_view name = "main.Data";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Data::Contacts>("Contacts")};
};
template <>
struct tmpl::Record<FormData> {
  static constexpr std::string_view name = "main.FormData";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&FormData::Values>("Values"),
                                               tmpl::field<&FormData::Errors>("Errors")};
};
template <>
struct tmpl::Record<Page> {
  static constexpr std::string_view name = "main.Page";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Page::Data>("Data"),
                                               tmpl::field<&Page::Form>("Form")};
};

namespace {

// The process-wide id counter; only newContact changes it.
std::int64_t id = 0;

// Guards `page` and `id`. Writer-preferring, so a stream of list renderings never holds off an
// add or a delete.
class PageLock {
 public:
  PageLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // With this kind, a thread that already holds the shared lock must not take it again: a
    // waiting writer would block the second request and both would deadlock.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

PageLock pageLock;

struct SharedGuard {
  explicit SharedGuard(PageLock& l) : l_(l) { l_.lock_shared(); }
  ~SharedGuard() { l_.unlock_shared(); }
  PageLock& l_;
};
struct ExclusiveGuard {
  explicit ExclusiveGuard(PageLock& l) : l_(l) { l_.lock(); }
  ~ExclusiveGuard() { l_.unlock(); }
  PageLock& l_;
};

// Increments before use, so the first contact gets id 1. Once the server runs, the caller must
// hold the lock exclusively and have checked that the counter is below its maximum, since signed
// overflow is undefined.
Contact newContact(std::string name, std::string email) {
  id++;
  return Contact{std::move(name), std::move(email), id};
}

Data newData() {
  Data d;
  d.Contacts.push_back(newContact("Ada Lovelace", "ada@example.com"));
  d.Contacts.push_back(newContact("Alan Turing", "alan@example.com"));
  return d;
}

FormData newFormData() { return FormData{}; }

Page newPage() {
  Page p;
  p.Data = newData();
  p.Form = newFormData();
  return p;
}

// Writes straight to the descriptor and leaves through _Exit, so no destructors or atexit handlers
// run; the exit status is 2.
[[noreturn]] void panic(const std::string& message) {
  std::string text = "panic: " + message + "\n\ngoroutine 1 [running]:\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::_Exit(2);
}

struct Templates {
  std::unique_ptr<tmpl::Set> templates;

  web::Error Render(std::string& w, std::string_view name, const tmpl::Value& data,
                    web::Context&) const {
    std::string err = templates->execute(w, name, data);
    if (!err.empty()) return web::Error::plain(std::move(err));
    return {};
  }
};

// Views are parsed once, here; a parse error ends the process before it serves anything.
std::shared_ptr<Templates> newTemplate() {
  auto t = std::make_shared<Templates>();
  t->templates = std::make_unique<tmpl::Set>();
  std::string err = t->templates->parseGlob("views/*.html");
  if (!err.empty()) panic(err);
  return t;
}

// A signed decimal integer: an optional sign, then one or more ASCII digits, in the int64 range.
std::optional<std::int64_t> parseId(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the smallest value fits.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before multiplying. With v at -922337203685477580, digit 8 gives that
    // same bound and passes, reaching exactly kMin; digit 9 gives a bound of -922337203685477579,
    // so v is below it and the text is rejected.
    if (v < (kMin + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart in int64, so "9223372036854775808" is refused while
    // "-9223372036854775808" is accepted.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace

Page page;

asio::awaitable<web::Error> indexHandler(web::Context& c) {
  // Rendering under the shared lock shows the list exactly as it stands, like a copy would.
  SharedGuard guard(pageLock);
  co_return c.render(200, "index", tmpl::Value::of(page));
}

asio::awaitable<web::Error> createContactHandler(web::Context& c) {
  std::string name = co_await c.formValue("name");
  std::string email = co_await c.formValue("email");

  // Holds a copy of the new contact, so it can be rendered after the lock is released, even if
  // another request changes the list meanwhile.
  std::optional<Contact> added;
  bool duplicate = false;
  {
    // The email check and the insertion share one exclusive section; otherwise two simultaneous
    // posts with the same email could both pass the check.
    ExclusiveGuard guard(pageLock);
    if (page.Data.hasEmail(email)) {
      duplicate = true;
    } else if (id < std::numeric_limits<std::int64_t>::max()) {
      added = newContact(name, email);
      page.Data.Contacts.push_back(*added);
    }
  }

  if (duplicate) {
    FormData form = newFormData();
    form.Values["name"] = name;
    form.Values["email"] = email;
    form.Errors["email"] = "Email already exists";
    co_return c.render(422, "form", tmpl::Value::of(form));
  }
  // A wrapped counter would hand out an id twice.
  if (!added) co_return web::Error::plain("contact ids exhausted");

  FormData empty = newFormData();
  c.render(200, "form", tmpl::Value::of(empty));
  co_return c.render(200, "oob-contact", tmpl::Value::of(*added));
}

asio::awaitable<web::Error> deleteContactHandler(web::Context& c) {
  // Delays every reply by a second, including the 400 and 404 ones. The wait suspends the
  // coroutine without blocking its thread, and it happens before the lock is taken.
  asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(1));
  co_await wait.async_wait(asio::use_awaitable);

  std::optional<std::int64_t> contactId = parseId(c.param("id"));
  if (!contactId) co_return c.string(400, "Invalid ID");

  bool removed = false;
  {
    // Lookup and erase stay under one lock, because another delete in between could shift the
    // index onto a different contact.
    ExclusiveGuard guard(pageLock);
    std::int64_t index = page.Data.indexOf(*contactId);
    if (index >= 0) {
      page.Data.Contacts.erase(page.Data.Contacts.begin() + index);
      removed = true;
    }
  }
  if (!removed) co_return c.string(404, "Contact not found");
  co_return c.noContent(200);
}

int main() {
  web::App app;
  app.use(web::requestLogger());

  // No lock is needed, as no handler can run before start. The two seeded contacts take ids 1 and
  // 2.
  page = newPage();

  std::shared_ptr<Templates> templates = newTemplate();
  // Capturing the shared pointer by value keeps the parsed templates alive for as long as the
  // renderer exists.
  app.setRenderer([templates](std::string& w, std::string_view name, const tmpl::Value& data,
                              web::Context& c) { return templates->Render(w, name, data, c); });

  app.addStatic("/css", "css");
  app.addStatic("/images", "images");

  app.add("GET", "/", indexHandler);
  app.add("POST", "/contacts", createContactHandler);
  app.add("DELETE", "/contacts/:id", deleteContactHandler);

  std::string err = app.start(":1337");
  app.logger().fatal(err);
}
