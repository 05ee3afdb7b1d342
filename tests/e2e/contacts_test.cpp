// Adding and deleting contacts through the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "harness.hpp"

namespace {

// Checks over HTTP what adding and deleting contacts answers, and what it leaves in the list. post
// and del build raw requests, the harness sends them, and a later GET of "/" or a log line shows
// the lasting effect. The tests expect a newly started server to hold contacts 1 and 2, so that
// the first accepted add gets id 3. Tests that use threads join them before the server object goes
// out of scope.
std::string post(std::string_view body, std::string_view contentType = "application/x-www-form-urlencoded",
                 std::string_view target = "/contacts") {
  // The length is taken from the body itself, which lets multipart bodies with line breaks inside
  // go through unchanged. Body and target are sent as given, so callers do their own
  // percent-encoding.
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(contentType) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The id is not escaped, so a test can put "7%2Fx" or "+" on the wire byte for byte.
std::string del(std::string_view id) { return "DELETE /contacts/" + std::string(id) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(Add, AcceptedAddAnswersBothFragmentsAndTakesTheNextId) {
  e2e::Server s;
  auto r = e2e::request(post("name=Grace+Hopper&email=grace%40example.com"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->header("Content-Type"), "text/html; charset=UTF-8");
  auto form = r->body.find("<form");
  // The closing quote ends the id, so that contact-30 would not count as contact-3.
  auto contact = r->body.find("contact-3\"");
  ASSERT_NE(form, std::string::npos);
  ASSERT_NE(contact, std::string::npos);
  EXPECT_LT(form, contact);
  EXPECT_NE(r->body.find("Grace Hopper"), std::string::npos);
  EXPECT_NE(r->body.find("grace@example.com"), std::string::npos);

  auto page = e2e::get("/");
  ASSERT_TRUE(page);
  EXPECT_LT(page->body.find("contact-2\""), page->body.find("contact-3\""));
}

TEST(Add, DuplicateEmailIs422WithTheFilledFormAndUsesNoId) {
  e2e::Server s;
  auto r = e2e::request(post("name=Someone&email=ada%40example.com"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_NE(r->body.find("Email already exists"), std::string::npos);
  // The refused form comes back with what was submitted, already decoded: "%40" was sent and "@"
  // is expected.
  EXPECT_NE(r->body.find("value=\"Someone\""), std::string::npos);
  EXPECT_NE(r->body.find("value=\"ada@example.com\""), std::string::npos);
  // The page's own form stays empty.
  auto page = e2e::get("/");
  EXPECT_EQ(page->body.find("Email already exists"), std::string::npos);
  // The next accepted add gets 3 and not 4, which shows that the refusal used up no id.
  auto next = e2e::request(post("name=N&email=new%40example.com"));
  EXPECT_NE(next->body.find("contact-3\""), std::string::npos);
}

TEST(Add, FormValueSources) {
  // The three adds share one server, so each brings an address of its own; a repeated one would be
  // refused with 422.
  e2e::Server s;
  // Query only, no body.
  auto q = e2e::request("POST /contacts?name=Q&email=q%40x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(q);
  // The angle brackets make this match element text, not a value attribute of the form.
  EXPECT_NE(q->body.find(">Q<"), std::string::npos);
  // Body wins over the query for URL-encoded bodies.
  auto b = e2e::request(post("name=Body&email=b%40x", "application/x-www-form-urlencoded", "/contacts?name=Query"));
  EXPECT_NE(b->body.find(">Body<"), std::string::npos);
  // Multipart: the query wins.
  std::string mp =
      "--XB\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nPart\r\n"
      "--XB\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nm@x\r\n--XB--\r\n";
  // The name stands in both places and the address only in the body. One answer thus shows that Q2
  // beats Part and that the multipart fields are still read.
  auto m = e2e::request(post(mp, "multipart/form-data; boundary=XB", "/contacts?name=Q2"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  EXPECT_NE(m->body.find(">Q2<"), std::string::npos);
  EXPECT_NE(m->body.find("m@x"), std::string::npos);
}

TEST(Add, ConcurrentAddsOfOneEmailAddOnce) {
  e2e::Server s;
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&] {
      auto r = e2e::request(post("name=Same&email=same%40x"));
      if (r && r->status == 200) ++ok;
      if (r && r->status == 422) ++refused;
    });
  for (auto& t : ts) t.join();
  // Looking for the address and adding the contact must act as one step, or two threads could both
  // find it free. The counts add up to 16, so they also show that every request got one of the two
  // answers.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 15);
}

// The two answers of an accepted add go to one response, and the handler's result is that of the
// second; the contact stays added whatever the renderings do.
TEST(Add, RenderingFailures) {
  // This page prints nothing but the ids, so its whole body can be compared with a text such as
  // "1;2;3;".
  const std::string index = "{{define \"index\"}}{{range .Data.Contacts}}{{.Id}};{{end}}{{end}}";
  const std::string form = "{{define \"form\"}}<form>{{.Values.name}}</form>{{end}}";
  const std::string oob = "{{define \"oob-contact\"}}<li>{{.Id}}</li>{{end}}";
  const std::string failure = "{\"message\":\"Internal Server Error\"}\n";
  struct Row {
    const char* label;
    std::string views;
    const char* email;
    int status;
    std::string body;
    // Whether an error is logged is separate from the status: when the contact fragment fails
    // after the form was written, the answer stays 200 and the log still carries the error.
    bool logsError;
    const char* list;
  } rows[] = {
      {"form fails: the contact fragment alone", index + oob, "n%40x", 200, "<li>3</li>", false, "1;2;3;"},
      {"contact fragment fails after the form", index + form, "n%40x", 200, "<form></form>", true, "1;2;3;"},
      {"both fail", index, "n%40x", 500, failure, true, "1;2;3;"},
      {"refusal fails to render", index + oob, "ada%40example.com", 500, failure, true, "1;2;"},
  };
  for (const Row& row : rows) {
    e2e::Options o;
    // The row's own file is meant to supply the templates, so that a definition left out of it
    // makes that rendering fail.
    o.copyViews = false;
    o.files = {{"views/a.html", row.views}};
    e2e::Server s(o);
    auto r = e2e::request(post("name=N&email=" + std::string(row.email)));
    ASSERT_TRUE(r) << row.label;
    EXPECT_EQ(r->status, row.status) << row.label;
    EXPECT_EQ(r->body, row.body) << row.label;
    // The quoted method picks out the line of the add among whatever else is printed.
    auto line = s.waitForLine([](const std::string& l) { return l.find("\"POST\"") != std::string::npos; });
    ASSERT_TRUE(line) << row.label;
    auto log = nlohmann::json::parse(*line);
    EXPECT_EQ(log["status"], row.status) << row.label;
    // The logged size is that of the body alone: 10 for "<li>3</li>".
    EXPECT_EQ(log["bytes_out"], row.body.size()) << row.label;
    EXPECT_EQ(log["error"] != "", row.logsError) << row.label << ": " << *line;
    auto page = e2e::get("/");
    ASSERT_TRUE(page) << row.label;
    // The list is read after the failure: an accepted contact is there even when both renderings
    // failed, and the refused one is not.
    EXPECT_EQ(page->body, row.list) << row.label;
  }
}

// Ids only grow, deletes free e-mail addresses, and the duplicate test is exact.
TEST(Add, IdsAndAddressesOverTheListsLife) {
  e2e::Server s;
  // Each delete takes at least a second to answer, so the two run side by side. This thread drops
  // its answer; the empty list below shows that both took effect.
  std::thread first([] { e2e::request(del("1")); });
  auto second = e2e::request(del("2"));
  first.join();
  ASSERT_TRUE(second);
  auto empty = e2e::get("/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body.find("<li class=\"contact\""), std::string::npos);
  struct Row {
    const char* label;
    const char* body;
    int status;
    const char* id;  // of the added contact
  } rows[] = {
      {"a deleted seed's address, not its id", "name=A&email=ada%40example.com", 200, "contact-3\""},
      {"that address again", "name=B&email=ada%40example.com", 422, nullptr},
      {"letter case differs", "name=A&email=ADA%40example.com", 200, "contact-4\""},
      {"leading blank differs", "name=A&email=+ada%40example.com", 200, "contact-5\""},
      {"empty address once", "name=E&email=", 200, "contact-6\""},
      {"absent address reads as empty", "name=E", 422, nullptr},
  };
  // The rows build on each other and must run in this order. The accepted ones take ids 3, 4, 5
  // and 6, with none lost to the refusals between them. The absent address is refused only because
  // the row before it added an empty one.
  for (const Row& row : rows) {
    auto r = e2e::request(post(row.body));
    ASSERT_TRUE(r) << row.label;
    EXPECT_EQ(r->status, row.status) << row.label;
    if (row.id) {
      EXPECT_NE(r->body.find(row.id), std::string::npos) << row.label;
    }
  }
}

TEST(Delete, OutcomesAfterTheWait) {
  e2e::Server s;
  struct Row {
    const char* id;
    int status;
    const char* body;
  };
  // ASSERT_TRUE returns from this lambda alone, which therefore has to return void; the other rows
  // still run.
  auto check = [](const Row& row) {
    auto start = std::chrono::steady_clock::now();
    auto r = e2e::request(del(row.id));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << row.id;
    EXPECT_EQ(r->status, row.status) << row.id;
    EXPECT_EQ(r->body, row.body) << row.id;
    // The wait applies to refused and unknown ids as well as to successful deletes. The clock
    // starts before the request is sent, so connection time counts too.
    EXPECT_GE(took, std::chrono::seconds(1)) << row.id;
    if (row.status == 200) {
      EXPECT_EQ(*r->header("Content-Length"), "0");
      EXPECT_FALSE(r->has("Content-Type"));
    } else {
      EXPECT_EQ(*r->header("Content-Type"), "text/plain; charset=UTF-8");
    }
  };
  // These change nothing, so they wait side by side.
  const Row untouched[] = {
      {"abc", 400, "Invalid ID"},
      {"7%2Fx", 400, "Invalid ID"},
      {"%37", 400, "Invalid ID"},
      {"+", 400, "Invalid ID"},
      {"1e3", 400, "Invalid ID"},
      {"9223372036854775808", 400, "Invalid ID"},
      {"-9223372036854775809", 400, "Invalid ID"},
      {"-0", 404, "Contact not found"},
      {"9223372036854775807", 404, "Contact not found"},
      {"-9223372036854775808", 404, "Contact not found"},
  };
  // The ids bracket the signed 64-bit range: 9223372036854775807 is still a number and merely
  // unknown, while one more is invalid. "%37" is expected to be refused, not read as 7.
  std::vector<std::thread> ts;
  // The thread gets its own copies of the lambda and the row.
  for (const Row& row : untouched) ts.emplace_back(check, row);
  for (auto& t : ts) t.join();
  // These two run one after the other, because the second relies on the first: "+0002" is read as
  // 2 and deletes it, and then 2 is no longer found.
  for (const Row& row : {Row{"+0002", 200, ""}, Row{"2", 404, "Contact not found"}}) check(row);
  auto page = e2e::get("/");
  EXPECT_NE(page->body.find("contact-1\""), std::string::npos);
  EXPECT_EQ(page->body.find("contact-2\""), std::string::npos);
}

TEST(Delete, ConcurrentDeletesOfOneIdGiveOne200) {
  e2e::Server s;
  std::atomic<int> ok{0}, missing{0}, sent{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 50; ++i)
    ts.emplace_back([&] {
      e2e::Client c;
      // Sending and reading are separate steps here, so that the main thread can learn that all 50
      // requests are out while their answers are still pending.
      c.send(del("1"));
      ++sent;
      auto r = c.read();
      if (r && r->status == 200) ++ok;
      if (r && r->status == 404) ++missing;
    });
  while (sent.load() < 50) std::this_thread::yield();
  // The waiting deletes hold nothing: the list page is answered before any of them.
  auto page = e2e::get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // This relies on the delay of at least a second before a delete is answered; the page has to
  // arrive within it.
  EXPECT_EQ(ok.load() + missing.load(), 0);
  for (auto& t : ts) t.join();
  // One delete finds the contact and the other 49 come too late, though all of them were waiting
  // at the same time.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(missing.load(), 49);
}

}  // namespace
