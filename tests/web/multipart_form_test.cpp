// Reading multipart form bodies: which parts give values, quoted-printable values, and each
// limit at and just past its bound, with large files going to the temporary file.
#include "web/multipart_form.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace web {
namespace {

// Builds multipart bodies in memory, feeds them to a MultipartForm in chunks and checks the
// values, files and error that come out. Small helpers write the field lines and boundaries, and
// readAll drives the form and gathers the outcome in a Result. The limit tests work out sizes that
// land exactly on a bound and one past it. Tests on the TempDirTest fixture also look at the
// directory that receives large files, and check that nothing is left once the form or its files
// are gone.
constexpr std::int64_t kMiB = 1 << 20;

struct Part {
  std::string header;  // complete field lines
  std::string content;
};

// The field line ends in CRLF, so callers can append further fields to it directly.
std::string disposition(std::string_view params) {
  return "Content-Disposition: form-data; " + std::string(params) + "\r\n";
}

// The boundary must match the "B" that readAll gives the form. The CRLF after the content belongs
// to the next boundary, so content that ends in its own CRLF keeps it. A part with an empty header
// starts with the blank line at once.
std::string multipartBody(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& p : parts) out += "--B\r\n" + p.header + "\r\n" + p.content + "\r\n";
  out += "--B--\r\n";
  return out;
}

// The measured size of a header of one Content-Disposition field with these parameters.
std::int64_t dispositionHeaderSize(std::string_view params) {
  // 19 is the length of "Content-Disposition". For name=f; filename=x the value has 11 + 18 = 29
  // characters, so the size is 400 + 19 + 200 + 29 = 648.
  return 400 + 19 + 200 + static_cast<std::int64_t>(("form-data; " + std::string(params)).size());
}

struct Result {
  bool ok;
  MultipartFormError error;
  std::string values;  // "name=value&..."
  // Null when reading failed, so check ok before using it.
  std::shared_ptr<MultipartFiles> files;
};

// Feeding stops at the first failure or once the form is complete. Bodies larger than 32 KiB
// arrive in several pieces, so the form has to keep its state between calls.
Result readAll(std::string_view body, std::size_t chunk = 32 << 10) {
  MultipartForm form("B");
  bool ok = true;
  for (std::size_t i = 0; ok && i < body.size() && !form.complete(); i += chunk) {
    ok = form.feed(body.substr(i, chunk));
  }
  // Only a form still waiting for its end needs finish, which decides whether a body that stopped
  // there is acceptable.
  if (ok && !form.complete()) ok = form.finish();
  Result r{ok, form.error(), "", nullptr};
  if (ok) {
    for (const auto& [k, v] : form.values()) r.values += (r.values.empty() ? "" : "&") + k + "=" + v;
    // The form is destroyed on return, so the files have to be taken out of it to outlive this
    // function.
    r.files = form.takeFiles();
  }
  return r;
}

TEST(MultipartForm, WhichPartsGiveValues) {
  struct Case {
    const char* label;
    std::vector<Part> parts;
    std::string values;
    std::size_t files;
  };
  const std::string qp = "Content-Transfer-Encoding: quoted-printable\r\n";
  // A part that gives no value is skipped without failing the form, and one without a usable name
  // is not counted as a file either. In the quoted-printable row, =C3=A9 becomes two bytes, the
  // blank before the soft break stays, =3d becomes "=" and the last "=" joins the line end and
  // vanishes.
  const std::vector<Case> table = {
      {"value part", {{disposition("name=\"a\""), "x"}}, "a=x", 0},
      {"token name, type in capitals", {{"content-disposition: Form-Data; name=a\r\n", "x"}}, "a=x", 0},
      {"order kept, names repeat", {{disposition("name=a"), "1"}, {disposition("name=b"), "2"}, {disposition("name=a"), "3"}},
       "a=1&b=2&a=3", 0},
      {"content kept whole", {{disposition("name=a"), "line\r\nnext\r\n"}}, "a=line\r\nnext\r\n", 0},
      {"no Content-Disposition", {{"X: 1\r\n", "x"}, {"", "y"}}, "", 0},
      {"not form-data", {{"Content-Disposition: attachment; name=a\r\n", "x"}}, "", 0},
      {"no name", {{disposition("filename=f"), "x"}}, "", 0},
      {"empty name", {{disposition("name=\"\""), "x"}}, "", 0},
      {"parameter fault", {{disposition("name=a; junk"), "x"}}, "", 0},
      {"name repeated with two values", {{disposition("name=a; name=b"), "x"}}, "", 0},
      {"name repeated with one value", {{disposition("name=a; NAME=a"), "x"}}, "a=x", 0},
      {"quoted name with escapes", {{disposition("name=\"a\\\"b;c\""), "x"}}, "a\"b;c=x", 0},
      {"file part", {{disposition("name=f; filename=\"f.txt\""), "data"}, {disposition("name=a"), "x"}}, "a=x", 1},
      {"empty filename is a value", {{disposition("name=f; filename=\"\""), "x"}}, "f=x", 0},
      {"quoted-printable", {{disposition("name=a") + qp, "caf=C3=A9 =\r\nau lait=3d=\r\n"}}, "a=caf\xC3\xA9 au lait=", 0},
      {"quoted-printable in any case", {{disposition("name=a") + "content-transfer-encoding: Quoted-Printable\r\n", "=41b"}},
       "a=Ab", 0},
      {"other transfer encodings pass", {{disposition("name=a") + "Content-Transfer-Encoding: base64\r\n", "QQ=="}},
       "a=QQ==", 0},
      {"file content is not decoded", {{disposition("name=f; filename=x") + qp, "=41"}}, "", 1},
  };
  for (const Case& c : table) {
    Result r = readAll(multipartBody(c.parts));
    // Has to stop the test here, since files is null after a failure.
    ASSERT_TRUE(r.ok) << c.label;
    EXPECT_EQ(r.values, c.values) << c.label;
    EXPECT_EQ(r.files->files.size(), c.files) << c.label;
  }
  // Reads the last row's body again to see the file itself: the text is still =41, not "A".
  Result f = readAll(multipartBody({{disposition("name=f; filename=x") + qp, "=41"}}));
  EXPECT_EQ(f.files->files.at(0).content, "=41");
  EXPECT_EQ(f.files->files.at(0).filename, "x");
}

TEST(MultipartForm, MalformedBodyGivesNothing) {
  // The body stops right after "--B", before the bytes that would tell another part from the end.
  Result r = readAll("--B\r\n" + disposition("name=a") + "\r\nx\r\n--B");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, MultipartFormError::malformed);
}

TEST(QuotedPrintable, Decoding) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // Blanks are kept or dropped depending on what follows them: a line end or the end of input
  // drops them, other text keeps them. In "a =20" the first blank stays and =20 adds a second. In
  // "a=zz=" the first "=" has no hex digits and stays, while the last is a soft break at the end.
  const std::vector<Case> table = {
      {"escapes in either case", "=41=4a=4A", "AJJ"},
      {"soft line break", "ab=\r\ncd", "abcd"},
      {"soft line break with LF alone", "ab=\ncd", "abcd"},
      {"blanks before a soft break", "ab=  \t\r\ncd", "abcd"},
      {"soft break at the end", "ab=", "ab"},
      {"blanks at a line's end dropped", "ab \t\r\ncd  \nef", "ab\r\ncd\nef"},
      {"blanks at the end dropped", "ab  ", "ab"},
      {"blanks inside kept", "a  b", "a  b"},
      {"blanks before '=' kept", "a =20", "a  "},
      {"'=' without hex stands for itself", "a=zz=", "a=zz"},
      {"'=' with one hex digit", "a=4x=4", "a=4x=4"},
      {"'=' blanks then text", "a= b", "a= b"},
      {"'=' then a lone CR", "a=\rb", "a=\rb"},
      {"lone CR is data", "a \rb\r", "a \rb\r"},
  };
  for (const Case& c : table) {
    std::string whole;
    QuotedPrintableDecoder d;
    d.feed(c.in, whole);
    // Settles what is still undecided at the end, such as trailing blanks or a lone "=".
    d.finish(whole);
    EXPECT_EQ(whole, c.out) << c.label;

    std::string bytes;
    QuotedPrintableDecoder b;
    // One byte per call splits every escape and line break across calls. The view is good only
    // during the call, so the decoder must copy what it holds back.
    for (char ch : c.in) b.feed(std::string_view(&ch, 1), bytes);
    b.finish(bytes);
    EXPECT_EQ(bytes, c.out) << c.label << " byte by byte";
  }
}

TEST(MultipartForm, PartsLimitCountsNamelessParts) {
  for (std::size_t parts : {1000u, 1001u}) {
    // All parts but the last have no header and give no value, yet they count. With 1001 parts,
    // the named one is the part that goes over.
    std::vector<Part> all(parts - 1, Part{"", "x"});
    all.push_back({disposition("name=a"), "x"});
    Result r = readAll(multipartBody(all));
    EXPECT_EQ(r.ok, parts == 1000) << parts;
    EXPECT_EQ(r.error, parts == 1000 ? MultipartFormError::none : MultipartFormError::parts) << parts;
  }
}

TEST(MultipartForm, BudgetForValues) {
  // A value costs its name, its content and 200.
  const std::int64_t fits = 42 * kMiB - 1 - 200;
  // The largest content that fits is 44040192 - 1 - 200 = 44039991 bytes, and one more fails.
  for (std::int64_t extra : {0, 1}) {
    Result r = readAll(multipartBody({{disposition("name=a"), std::string(fits + extra, 'v')}}));
    EXPECT_EQ(r.ok, extra == 0) << extra;
    EXPECT_EQ(r.error, extra == 0 ? MultipartFormError::none : MultipartFormError::budget) << extra;
  }
}

TEST(MultipartForm, BudgetCountsFileContentOnlyWhileInMemory) {
  const std::string fileParams = "name=f; filename=x";
  // With a header size of 648 this comes to 1 + 648 + 500 = 1149.
  const std::int64_t fileCharge = 1 + dispositionHeaderSize(fileParams) + 500;
  struct Case {
    const char* label;
    std::int64_t fileSize;
    std::int64_t valueSize;
    bool ok;
  };
  const std::int64_t inMemory = 32 * kMiB;
  // The value's own cost is 201: one for its name and 200 on top. The first row leaves 10485760 -
  // 1149 - 201 = 10484410 bytes for its content. In the last row the file is one byte too large
  // for memory, so none of its content is charged and the value can take 44038842 bytes.
  const std::vector<Case> table = {
      {"file held in memory, budget exactly spent", inMemory, 42 * kMiB - fileCharge - inMemory - 201, true},
      {"file held in memory, one byte over", inMemory, 42 * kMiB - fileCharge - inMemory - 200, false},
      {"file on disk is not charged", inMemory + 1, 42 * kMiB - fileCharge - 201, true},
  };
  for (const Case& c : table) {
    Result r = readAll(multipartBody({{disposition(fileParams), std::string(c.fileSize, 'f')},
                                      {disposition("name=a"), std::string(c.valueSize, 'v')}}));
    EXPECT_EQ(r.ok, c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(r.files->files.at(0).onDisk, c.fileSize > inMemory) << c.label;
    }
  }
}

// Gives n field lines, the disposition being the first, so n must be at least 1.
std::string fields(std::size_t n) {
  std::string out = disposition("name=a");
  for (std::size_t i = 1; i < n; ++i) out += "X: y\r\n";
  return out;
}

TEST(MultipartForm, HeaderFieldsLessThoseOfEarlierFiles) {
  // Three fields, which lower the limit for later parts from 10000 to 9997. Parts that are values
  // do not lower it, as the row with two full headers shows.
  const std::string file = disposition("name=f; filename=x") + "Content-Type: text/plain\r\nX: 1\r\n";
  struct Case {
    const char* label;
    std::vector<Part> parts;
    MultipartFormError error;
  };
  const std::vector<Case> table = {
      {"10000 fields", {{fields(10000), "x"}}, MultipartFormError::none},
      {"10001 fields", {{fields(10001), "x"}}, MultipartFormError::headerFields},
      {"values take none away", {{fields(10000), "x"}, {fields(10000), "x"}}, MultipartFormError::none},
      {"after a file of 3 fields, 9997", {{file, "d"}, {fields(9997), "x"}}, MultipartFormError::none},
      {"after a file of 3 fields, 9998", {{file, "d"}, {fields(9998), "x"}}, MultipartFormError::headerFields},
  };
  for (const Case& c : table) {
    Result r = readAll(multipartBody(c.parts));
    EXPECT_EQ(r.error, c.error) << c.label;
  }
}

// Points TMPDIR at a fresh directory for the test's life.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied before the variable is changed, because the pointer from getenv may not survive
    // setenv.
    if (old != nullptr) saved_ = old;
    char tmpl[] = "/tmp/multipart-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // mkdtemp writes the real name into the array, so it is read only afterwards.
    dir_ = tmpl;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  // A variable that was not set is removed again, not left empty. rmdir works only on an empty
  // directory, so the temporary files must be gone by now.
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ::rmdir(dir_.c_str());
  }
  // Full paths, so they compare directly with the temporary file's own path. A directory that
  // cannot be opened also gives an empty list.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(dir_ + "/" + name);
      }
      ::closedir(d);
    }
    return out;
  }
  std::string dir_;
  // Empty when TMPDIR was not set before the test.
  std::optional<std::string> saved_;
};

std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TempDirTest, FilesBeyondMemoryShareOneTemporaryFileRemovedWithTheForm) {
  const std::string a(20 * kMiB, 'a'), b(13 * kMiB, 'b'), c(12 * kMiB, 'c');
  Result r = readAll(multipartBody({{disposition("name=f; filename=a"), a},
                                    {disposition("name=f; filename=b"), b},
                                    {disposition("name=f; filename=c"), c},
                                    {disposition("name=f; filename=d"), "d"},
                                    {disposition("name=v"), "value"}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values, "v=value");
  // Refers into the object that r.files owns, so it must not be used after the reset below.
  const auto& files = r.files->files;
  ASSERT_EQ(files.size(), 4u);
  // 20 MiB stays in memory; 13 more would pass 32 MiB; 12 more reach it exactly; then it is full.
  EXPECT_FALSE(files[0].onDisk);
  // The first 12 MiB of b would still fit, but a file is never split: all 13 MiB go to disk, and
  // the memory is free again for c.
  EXPECT_TRUE(files[1].onDisk);
  EXPECT_FALSE(files[2].onDisk);
  EXPECT_TRUE(files[3].onDisk);
  EXPECT_EQ(files[0].content, a);
  EXPECT_EQ(files[1].offset, 0);
  EXPECT_EQ(files[1].size, 13 * kMiB);
  // Files on disk follow one another in the same file, so d starts where b ends.
  EXPECT_EQ(files[3].offset, 13 * kMiB);
  EXPECT_EQ(files[3].size, 1);

  ASSERT_EQ(entries(), std::vector<std::string>{r.files->temp->path()});
  struct stat st {};
  ASSERT_EQ(::stat(r.files->temp->path().c_str(), &st), 0);
  // The mask drops the file type bits; only the owner may read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fileContents(r.files->temp->path()), b + "d");

  // The form inside readAll is already gone, so this drops the last reference and the temporary
  // file goes with it.
  r.files.reset();
  EXPECT_TRUE(entries().empty());
}

TEST_F(TempDirTest, FailedFormRemovesItsTemporaryFile) {
  std::string body = "--B\r\n" + disposition("name=f; filename=x") + "\r\n" +
                     std::string(33 * kMiB, 'x');  // no final boundary
  {
    MultipartForm form("B");
    // The feed succeeds because the end could still follow. The content is past 32 MiB, so the
    // temporary file exists by now.
    ASSERT_TRUE(form.feed(body));
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_FALSE(form.finish());
    EXPECT_EQ(form.error(), MultipartFormError::malformed);
  }
  // Checked outside the block because the form's destructor removes the file.
  EXPECT_TRUE(entries().empty());
}

TEST_F(TempDirTest, UnusableTemporaryDirectoryFailsTheForm) {
  ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  // One byte over 32 MiB is the smallest file that needs the disk. With no directory to write to,
  // the form fails instead of keeping the file in memory.
  Result r = readAll(multipartBody({{disposition("name=f; filename=x"), std::string(32 * kMiB + 1, 'x')},
                                    {disposition("name=a"), "x"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, MultipartFormError::tempFile);
}

}  // namespace
}  // namespace web
