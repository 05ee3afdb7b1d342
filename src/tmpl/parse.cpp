// Lexer and parser of the template language. Blocks are tracked on an explicit stack, so the
// nesting depth of a file costs no C++ stack.
#include "tmpl/parse.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

#include "text/quote.hpp"

namespace tmpl::detail {
namespace {

// Turns the source of one template file into node trees, one Template for the file itself and one
// per define. The main loop alternates between literal text, which becomes text nodes, and
// actions, which are split into a shared token list that a statement step reads at once. Nodes go
// to the list of the innermost open block, so opening, switching to else and closing a block steer
// where later output lands. Ids, slots and weight are counted on the template currently being
// filled. A failure is thrown from wherever it is found and becomes an error string at the top,
// with the results emptied.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
// Ends a token inside an action.
bool isDelim(char c) { return isSpace(c) || c == ',' || c == ':'; }

// Wider than isSpace: vertical tab and form feed count as blank here, though trim markers do not
// strip them. An empty string is blank.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isSpace(c) || c == '\v' || c == '\f'; });
}

// True for a body with no nodes as well. Template comments produce no node, so a body of
// whitespace and comments is still empty, while a single output or block makes it non-empty.
bool emptyBody(const std::vector<Node>& body) {
  return std::all_of(body.begin(), body.end(),
                     [](const Node& n) { return n.kind == Node::Kind::Text && blank(n.text); });
}

// Thrown by the parser and caught in Parser::run, which puts the file name in front; desc
// therefore carries neither file nor line.
struct Failure {
  std::uint32_t line;
  std::string desc;
};

// `text` is a view into the source, still with its quotes and escapes for a string, and `offset`
// is the byte position used for error lines and places.
struct Token {
  enum class Kind { Ident, Field, Var, Str, Num, Declare, Comma };
  Kind kind;
  std::string_view text;
  std::size_t offset;
};

class Parser {
 public:
  // Keeps views of both strings and a reference to `out`, so all three must outlive the parser.
  // The first line start is 0 even for empty text, which place() relies on.
  Parser(std::string_view file, std::string_view text, std::vector<std::unique_ptr<Template>>& out)
      : file_(file), text_(text), out_(out) {
    for (std::size_t i = 0; i < out_.size(); ++i) byName_.emplace(out_[i]->name, i);
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') lineStarts_.push_back(i + 1);
  }

  std::string run() {
    try {
      parse();
      return {};
    } catch (const Failure& f) {
      // Templates finished before the failure are dropped too, so a caller sees either a complete
      // result or none.
      out_.clear();
      return "template: " + std::string(file_) + ":" + std::to_string(f.line) + ": " + f.desc;
    }
  }

 private:
  struct Block {
    enum class Kind { Define, If, Range, With };
    Kind kind;
    // Points into the parent's node vector. It stays valid because that vector gets no new nodes
    // until this block is popped.
    Node* node;               // null for a define
    std::vector<Node>* list;  // where the nodes of the block go now
    std::size_t scopeMark;    // variables declared inside are dropped at its end
    std::uint32_t line;
    bool inElse = false;
    bool chained = false;  // an {{else if}}: the {{end}} of its {{if}} closes it too
  };

  Place place(std::size_t offset) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - 1;
    return Place{static_cast<std::uint32_t>(it - lineStarts_.begin() + 1),
                 static_cast<std::uint32_t>(offset - *it)};
  }
  std::uint32_t line(std::size_t offset) const { return place(offset).line; }

  [[noreturn]] void fail(std::size_t offset, std::string desc) const {
    throw Failure{line(offset), std::move(desc)};
  }

  static std::string q(std::string_view s) { return text::quoted(s); }

  void parse() {
    auto file = std::make_unique<Template>();
    file->name = std::string(file_);
    file->file = std::string(file_);
    fileTmpl_ = file.get();
    cur_ = fileTmpl_;
    topList_ = &file->body;

    std::size_t pos = 0;
    bool trimNext = false;
    const std::size_t n = text_.size();
    for (;;) {
      std::size_t open = text_.find("{{", pos);
      std::size_t end = open == std::string_view::npos ? n : open;
      // The dash trims only when whitespace follows it, so "{{- 3}}" trims and prints 3, while
      // "{{-3}}" prints minus three.
      bool leftTrim = open != std::string_view::npos && open + 3 < n && text_[open + 2] == '-' &&
                      isSpace(text_[open + 3]);
      // Both trims may meet in one whitespace-only stretch; the ts < te tests stop them from
      // crossing, and then no text node is made.
      std::size_t ts = pos, te = end;
      if (trimNext)
        while (ts < te && isSpace(text_[ts])) ++ts;
      if (leftTrim)
        while (te > ts && isSpace(text_[te - 1])) --te;
      if (te > ts) addText(ts, te);
      if (open == std::string_view::npos) break;
      pos = action(open, leftTrim, trimNext);
    }

    if (!blocks_.empty()) {
      // Steps down from chained else-ifs to the {{if}} that began the chain, since that is the one
      // whose {{end}} is missing. A chained block is pushed on top of its parent, so index 0 is
      // never chained.
      std::size_t i = blocks_.size() - 1;
      while (blocks_[i].chained) --i;
      // Indexed by Block::Kind, so the order must match that enum.
      static constexpr std::string_view names[] = {"define", "if", "range", "with"};
      fail(n, "unexpected EOF: missing {{end}} for {{" +
                  std::string(names[static_cast<int>(blocks_[i].kind)]) + "}} at line " +
                  std::to_string(blocks_[i].line));
    }
    // The file's own template is added last, after its defines, and goes through the same
    // duplicate rule as they do.
    addDef(std::move(file), line(n));
  }

  // Look this up anew for each node: the answer changes whenever a block opens, turns to its else
  // part or closes.
  std::vector<Node>& list() { return blocks_.empty() ? *topList_ : *blocks_.back().list; }

  void addText(std::size_t b, std::size_t e) {
    Node nd;
    nd.kind = Node::Kind::Text;
    // Texts, outputs and calls are numbered separately, each from its own counter in the current
    // template.
    nd.id = cur_->texts++;
    nd.place = place(b);
    nd.text = std::string(text_.substr(b, e - b));
    // Weight grows by one per node plus the bytes of literal text; "abc" adds 4, an output or an
    // opened block adds 1.
    cur_->weight += 1 + nd.text.size();
    list().push_back(std::move(nd));
  }

  // Reads the action at `open` ("{{"); returns the offset after its "}}".
  std::size_t action(std::size_t open, bool leftTrim, bool& trimNext) {
    const std::size_t n = text_.size();
    // Skips "{{" or "{{- ". Either way start is at most n, which the compare below needs, as it
    // throws for a position past the end.
    std::size_t start = open + (leftTrim ? 4 : 2);
    if (text_.compare(start, 2, "/*") == 0) {
      // The comment's end is searched before any "}}", so a comment may contain closing
      // delimiters. It must start right after the opening delimiter or its trim marker.
      std::size_t close = text_.find("*/", start + 2);
      if (close == std::string_view::npos) fail(open, "unclosed comment");
      std::size_t after = close + 2;
      if (text_.compare(after, 2, "}}") == 0) {
        trimNext = false;
        return after + 2;
      }
      if (after < n && isSpace(text_[after]) && text_.compare(after + 1, 3, "-}}") == 0) {
        trimNext = true;
        // Skips one whitespace character and "-}}", four characters in total.
        return after + 4;
      }
      fail(close, "comment ends before the closing delimiter");
    }

    std::size_t i = start;
    for (;;) {
      if (i >= n) {
        // The parser reads on to the end: a bad token on the way is where it stops.
        tokenize(start, n);
        fail(n, "unclosed action");
      }
      char c = text_[i];
      // Strings are stepped over whole so that "}}" inside quotes does not end the action. This
      // also proves that each string is closed, which tokenize() and unquote() depend on.
      if (c == '"') {
        std::size_t s = i++;
        for (;;) {
          if (i >= n || text_[i] == '\n') fail(s, "unterminated string literal");
          if (text_[i] == '\\') {
            // Skips the escaped character, so \" does not close the string. Running past the end
            // is caught by the check at the top of the loop.
            i += 2;
            continue;
          }
          if (text_[i++] == '"') break;
        }
      } else if (c == '}' && i + 1 < n && text_[i + 1] == '}') {
        break;
      } else {
        ++i;
      }
    }
    std::size_t end = i;
    // The closing marker needs whitespace before its dash. In "{{- -}}" only the dash is left
    // after start, so it is no marker and fails later as a malformed value.
    trimNext = end - start >= 2 && text_[end - 1] == '-' && isSpace(text_[end - 2]);
    // Leaves out the whitespace and dash, which would otherwise be read as a number without
    // digits.
    if (trimNext) end -= 2;
    tokenize(start, end);
    statement(open);
    return i + 2;
  }

  // Skips a chain of ".Name" steps at i; a lone "." is the dot when `lone` allows it.
  std::size_t chain(std::size_t b, std::size_t i, std::size_t end, bool lone) {
    // j is the end of the last complete step. For ".A.B" it moves from 0 to 2 to 4; for ".A." the
    // final dot has no name after it and the whole token is reported.
    std::size_t j = i;
    while (j < end && text_[j] == '.') {
      std::size_t k = j + 1;
      if (k < end && isIdentStart(text_[k])) {
        while (k < end && isIdentChar(text_[k])) ++k;
        j = k;
      } else if (lone && j == i) {
        // Something like ".5" also returns here after the dot, and is then rejected by the
        // delimiter check in tokenize().
        return k;
      } else {
        malformed(b, end);
      }
    }
    return j;
  }

  [[noreturn]] void malformed(std::size_t b, std::size_t end) const {
    // Quotes the token from its start up to whitespace or a comma, not just the character that
    // broke it.
    std::size_t e = b;
    while (e < end && !isSpace(text_[e]) && text_[e] != ',') ++e;
    fail(b, "malformed value " + q(text_.substr(b, e - b)));
  }

  void tokenize(std::size_t i, std::size_t end) {
    // Each call replaces the previous action's tokens, so statement() must run before the next
    // action is read.
    toks_.clear();
    while (i < end) {
      char c = text_[i];
      if (isSpace(c)) {
        ++i;
        continue;
      }
      std::size_t b = i;
      Token::Kind kind;
      if (c == '"') {
        ++i;
        while (text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
        ++i;
        kind = Token::Kind::Str;
      } else if (c == ',') {
        ++i;
        kind = Token::Kind::Comma;
      } else if (c == ':' && i + 1 < end && text_[i + 1] == '=') {
        i += 2;
        kind = Token::Kind::Declare;
      } else if (c == '.') {
        i = chain(b, i, end, true);
        kind = Token::Kind::Field;
      } else if (c == '$') {
        ++i;
        while (i < end && isIdentChar(text_[i])) ++i;
        i = chain(b, i, end, false);
        kind = Token::Kind::Var;
      } else if (c == '-' || isDigit(c)) {
        if (c == '-') ++i;
        std::size_t d = i;
        while (i < end && isDigit(text_[i])) ++i;
        // A minus sign needs at least one digit after it.
        if (i == d) malformed(b, end);
        kind = Token::Kind::Num;
      } else if (isIdentStart(c)) {
        while (i < end && isIdentChar(text_[i])) ++i;
        kind = Token::Kind::Ident;
      } else {
        fail(b, "unexpected " + q(text_.substr(b, 1)) + " in action");
      }
      // Values and words must be followed by a delimiter or the end, which rejects "12ab" and two
      // strings written together. Commas and ":=" are exempt, so "$i,$e:=.List" needs no spaces.
      if (i < end && !isDelim(text_[i]) && kind != Token::Kind::Comma &&
          kind != Token::Kind::Declare)
        malformed(b, end);
      toks_.push_back(Token{kind, text_.substr(b, i - b), b});
    }
  }

  bool isValue(const Token& t) const {
    return t.kind == Token::Kind::Field || t.kind == Token::Kind::Var ||
           t.kind == Token::Kind::Str || t.kind == Token::Kind::Num;
  }

  // Expects a Str token. Handles the escapes for quote, backslash, n and t; others fail at the
  // start of the string.
  std::string unquote(const Token& t) const {
    std::string s;
    std::string_view body = t.text.substr(1, t.text.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '\\') {
        s += body[i];
        continue;
      }
      // Cannot run past the body, because a backslash just before the closing quote would have
      // escaped that quote.
      char e = body[++i];
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        default:
          fail(t.offset, "unknown escape " + q(body.substr(i - 1, 2)) + " in string literal");
      }
    }
    return s;
  }

  // Builds the expression for one token. Keywords, commas and ":=" are turned away first, so the
  // default case of the switch sees only variables.
  Expr value(const Token& t) const {
    if (!isValue(t)) {
      if (t.kind == Token::Kind::Ident) fail(t.offset, "unknown keyword or function " + q(t.text));
      fail(t.offset, "unexpected " + q(t.text) + " where a value belongs");
    }
    Expr e;
    e.source = std::string(t.text);
    e.place = place(t.offset);
    std::string_view chainText;
    switch (t.kind) {
      case Token::Kind::Str:
        e.kind = Expr::Kind::Str;
        e.str = unquote(t);
        return e;
      case Token::Kind::Num: {
        e.kind = Expr::Kind::Int;
        auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), e.num);
        // The lexer lets through just an optional minus and digits, so what can still fail here is
        // the range.
        if (ec != std::errc() || p != t.text.data() + t.text.size())
          fail(t.offset, "integer out of range " + q(t.text));
        return e;
      }
      case Token::Kind::Field:
        e.kind = Expr::Kind::Dot;
        // A lone "." means the current value itself and gets no fields.
        chainText = t.text == "." ? std::string_view() : t.text;
        break;
      default: {
        e.kind = Expr::Kind::Var;
        std::size_t dot = t.text.find('.');
        std::string_view name = t.text.substr(0, dot);
        e.slot = lookupVar(name, t.offset);
        if (dot != std::string_view::npos) chainText = t.text.substr(dot);
        break;
      }
    }
    // chainText is ".A.B...", validated by the lexer.
    while (!chainText.empty()) {
      // Searches from 1 to pass over the leading dot. ".A.BC" finds 2, yields "A" and leaves
      // ".BC", which yields "BC" and ends the loop.
      std::size_t next = chainText.find('.', 1);
      e.fields.emplace_back(
          std::string(chainText.substr(1, next == std::string_view::npos ? next : next - 1)));
      chainText = next == std::string_view::npos ? std::string_view() : chainText.substr(next);
    }
    return e;
  }

  // Slot 0 belongs to "$". The search runs from the newest declaration back, so an inner variable
  // hides an outer one of the same name.
  std::uint32_t lookupVar(std::string_view name, std::size_t offset) const {
    if (name == "$") return 0;
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->first == name) return it->second;
    fail(offset, "undefined variable " + q(name));
  }

  void declare(const Token& t) {
    if (t.text == "$" || t.text.find('.') != std::string_view::npos)
      fail(t.offset, "cannot declare " + q(t.text) + " as a variable");
    // Slots are not given back when a scope ends, so two variables in one template never share
    // one, even in sibling blocks.
    scope_.emplace_back(std::string(t.text), cur_->slots++);
  }

  // Fails unless the action has no token after index i.
  void noMore(std::size_t i, std::string_view what) const {
    if (toks_.size() > i)
      fail(toks_[i].offset, "unexpected " + q(toks_[i].text) + " in {{" + std::string(what) + "}}");
  }

  // Reads the value at token i and requires it to be the last. A missing value is reported at the
  // action's opening, as there is no token to point at.
  Expr needValue(std::size_t i, std::string_view what, std::size_t open) const {
    if (toks_.size() <= i) fail(open, "missing value for {{" + std::string(what) + "}}");
    Expr e = value(toks_[i]);
    noMore(i + 1, what);
    return e;
  }

  void openBlock(Block::Kind kind, Node nd, std::size_t scopeMark, std::size_t at,
                 bool chained = false) {
    std::vector<Node>& l = list();
    ++cur_->weight;
    l.push_back(std::move(nd));
    // Taken after the push, which may move the vector. Only closed blocks can have nodes in that
    // vector, so no stored pointer is broken by the move.
    Node* p = &l.back();
    blocks_.push_back(Block{kind, p, &p->body, scopeMark, line(at), false, chained});
  }

  // Acts on the tokens of one action. A first token that is not a word must be a value standing
  // alone, and is printed; a word selects a keyword.
  void statement(std::size_t open) {
    if (toks_.empty()) fail(open, "empty action");
    const Token& t0 = toks_[0];
    if (t0.kind != Token::Kind::Ident) {
      Node nd;
      nd.kind = Node::Kind::Output;
      nd.expr = value(t0);
      if (toks_.size() > 1)
        fail(toks_[1].offset, "unexpected " + q(toks_[1].text) + " after the value");
      nd.place = nd.expr.place;
      nd.id = cur_->outputs++;
      ++cur_->weight;
      list().push_back(std::move(nd));
      return;
    }
    std::string_view kw = t0.text;
    Node nd;
    nd.place = place(t0.offset);
    if (kw == "if" || kw == "with") {
      nd.kind = kw == "if" ? Node::Kind::If : Node::Kind::With;
      nd.expr = needValue(1, kw, open);
      openBlock(kw == "if" ? Block::Kind::If : Block::Kind::With, std::move(nd), scope_.size(),
                t0.offset);
    } else if (kw == "range") {
      nd.kind = Node::Kind::Range;
      // Taken before the loop variables are declared, so the matching {{end}} removes them as
      // well.
      std::size_t mark = scope_.size();
      auto is = [&](std::size_t i, Token::Kind k) { return toks_.size() > i && toks_[i].kind == k; };
      if (is(1, Token::Kind::Var) && is(2, Token::Kind::Declare)) {
        // The value is resolved before the declaration: in "{{range $x := $x.Items}}" the
        // right-hand $x is the outer one.
        nd.expr = needValue(3, kw, open);
        declare(toks_[1]);
        // declare() has just advanced the counter, so the new variable's slot is one below it.
        nd.elemSlot = static_cast<std::int32_t>(cur_->slots - 1);
      } else if (is(1, Token::Kind::Var) && is(2, Token::Kind::Comma) && is(3, Token::Kind::Var) &&
                 is(4, Token::Kind::Declare)) {
        nd.expr = needValue(5, kw, open);
        declare(toks_[1]);
        nd.keySlot = static_cast<std::int32_t>(cur_->slots - 1);
        declare(toks_[3]);
        nd.elemSlot = static_cast<std::int32_t>(cur_->slots - 1);
      } else {
        nd.expr = needValue(1, kw, open);
      }
      openBlock(Block::Kind::Range, std::move(nd), mark, t0.offset);
    } else if (kw == "template") {
      if (toks_.size() < 2 || toks_[1].kind != Token::Kind::Str)
        fail(toks_.size() < 2 ? open : toks_[1].offset,
             "{{template}} needs a template name in double quotes");
      nd.kind = Node::Kind::Call;
      nd.text = unquote(toks_[1]);
      nd.source = "template " + std::string(toks_[1].text);
      if (toks_.size() > 2) {
        nd.expr = value(toks_[2]);
        nd.hasArg = true;
        nd.source += " " + nd.expr.source;
        noMore(3, kw);
      }
      nd.id = cur_->calls++;
      ++cur_->weight;
      list().push_back(std::move(nd));
    } else if (kw == "define") {
      // With no block open the scope is empty too, so a define cannot see variables of the file
      // around it.
      if (!blocks_.empty()) fail(t0.offset, "{{define}} is only allowed at the top level");
      if (toks_.size() < 2 || toks_[1].kind != Token::Kind::Str)
        fail(toks_.size() < 2 ? open : toks_[1].offset,
             "{{define}} needs a template name in double quotes");
      noMore(2, kw);
      auto def = std::make_unique<Template>();
      def->name = unquote(toks_[1]);
      def->file = std::string(file_);
      cur_ = def.get();
      blocks_.push_back(Block{Block::Kind::Define, nullptr, &def->body, scope_.size(), line(t0.offset)});
      // Moving the unique_ptr leaves the Template where it is on the heap, so cur_ and the block's
      // list pointer stay valid.
      defs_.push_back(std::move(def));
    } else if (kw == "else") {
      elseAction(t0, open);
    } else if (kw == "end") {
      if (blocks_.empty()) fail(t0.offset, "unexpected {{end}}");
      noMore(1, kw);
      // One {{end}} closes a whole if / else if chain: chained blocks are popped until the {{if}}
      // that started it has gone too.
      for (;;) {
        // Copied because the pop destroys the entry while its fields are still needed.
        Block b = blocks_.back();
        blocks_.pop_back();
        scope_.resize(b.scopeMark);
        if (b.kind == Block::Kind::Define) {
          std::unique_ptr<Template> def = std::move(defs_.back());
          defs_.pop_back();
          // Text and actions after the define belong to the file's template again.
          cur_ = fileTmpl_;
          addDef(std::move(def), line(t0.offset));
        }
        if (!b.chained) break;
      }
    } else {
      fail(t0.offset, "unknown keyword or function " + q(kw));
    }
  }

  void elseAction(const Token& t0, std::size_t open) {
    if (blocks_.empty() || blocks_.back().kind == Block::Kind::Define)
      fail(t0.offset, "unexpected {{else}}");
    // The reference is valid only until openBlock() below pushes onto blocks_, so b must not be
    // used after that call.
    Block& b = blocks_.back();
    if (b.inElse) fail(t0.offset, "unexpected {{else}} after {{else}}");
    b.inElse = true;
    // Later nodes go to the else branch. The define case was refused above, so node is not null.
    b.list = &b.node->alt;
    if (toks_.size() > 1 && toks_[1].kind == Token::Kind::Ident && toks_[1].text == "if") {
      if (b.kind != Block::Kind::If) fail(toks_[1].offset, "{{else if}} is only allowed in {{if}}");
      Node nd;
      nd.kind = Node::Kind::If;
      nd.place = place(toks_[1].offset);
      nd.expr = needValue(2, "else if", open);
      // The nested {{if}} becomes a node in its parent's else list and is marked chained. A
      // following {{else}} then applies to it, not to the parent.
      openBlock(Block::Kind::If, std::move(nd), scope_.size(), toks_[1].offset, true);
      return;
    }
    noMore(1, "else");
  }

  // Within one file a definition replaces an earlier empty one of its name, and an empty one
  // leaves an earlier one with content in place; two with content are an error.
  void addDef(std::unique_ptr<Template> def, std::uint32_t endLine) {
    def->empty = emptyBody(def->body);
    auto [at, added] = byName_.try_emplace(def->name, out_.size());
    if (added) {
      out_.push_back(std::move(def));
      return;
    }
    // Replacement happens in the same position, so the indexes in byName_ stay right.
    auto& old = out_[at->second];
    if (old->empty)
      old = std::move(def);
    else if (!def->empty)
      throw Failure{endLine, "template: multiple definition of template " + q(def->name)};
  }

  std::string_view file_;
  std::string_view text_;
  std::vector<std::unique_ptr<Template>>& out_;
  std::unordered_map<std::string, std::size_t> byName_;  // where each name stands in out_
  std::vector<std::size_t> lineStarts_;
  std::vector<Token> toks_;
  std::vector<Block> blocks_;
  std::vector<std::unique_ptr<Template>> defs_;  // the define being parsed (at most one)
  std::vector<std::pair<std::string, std::uint32_t>> scope_;
  Template* fileTmpl_ = nullptr;
  Template* cur_ = nullptr;
  std::vector<Node>* topList_ = nullptr;
};

}  // namespace

// Returns "" on success, otherwise text such as "template: page:3: unexpected {{end}}" with `out`
// left empty. Earlier contents of `out` are discarded in both cases.
std::string parseFile(std::string_view file, std::string_view text,
                      std::vector<std::unique_ptr<Template>>& out) {
  out.clear();
  return Parser(file, text, out).run();
}

}  // namespace tmpl::detail
