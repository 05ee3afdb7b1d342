// The escapers on the values that the list page writes: names in element text, e-mail addresses
// in a mailto URL attribute, ids in attributes; plain values and values full of specials.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tmpl/escape.hpp"

namespace {

using tmpl::esc::Escaper;

const std::string kPlain = "Ada Lovelace";
const std::string kSpecials = "<script>alert('x&y')</script> \"O'Hara\" & <b>bold</b>";
const std::string kEmail = "ada.lovelace+contacts@example.com";

void run(benchmark::State& state, std::vector<Escaper> chain, const tmpl::Value& v) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    tmpl::esc::applyEscapers(chain, v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(out.size());
}

void BM_HtmlPlain(benchmark::State& s) { run(s, {Escaper::Html}, tmpl::Value::text(kPlain)); }
void BM_HtmlSpecials(benchmark::State& s) { run(s, {Escaper::Html}, tmpl::Value::text(kSpecials)); }
void BM_AttrQuotedInt(benchmark::State& s) {
  run(s, {Escaper::AttrQuoted}, tmpl::Value::integer(1234));
}
void BM_AttrQuotedSpecials(benchmark::State& s) {
  run(s, {Escaper::AttrQuoted}, tmpl::Value::text(kSpecials));
}
// href="mailto:{{.Email}}": the value continues a URL that already has its scheme.
void BM_UrlInAttr(benchmark::State& s) {
  run(s, {Escaper::UrlNormalize, Escaper::AttrQuoted}, tmpl::Value::text(kEmail));
}
void BM_UrlFilterNormalize(benchmark::State& s) {
  run(s, {Escaper::UrlFilter, Escaper::UrlNormalize, Escaper::AttrQuoted},
      tmpl::Value::text("https://example.com/a b?q=<x>"));
}
void BM_JsValue(benchmark::State& s) { run(s, {Escaper::JsValue}, tmpl::Value::text(kSpecials)); }

BENCHMARK(BM_HtmlPlain);
BENCHMARK(BM_HtmlSpecials);
BENCHMARK(BM_AttrQuotedInt);
BENCHMARK(BM_AttrQuotedSpecials);
BENCHMARK(BM_UrlInAttr);
BENCHMARK(BM_UrlFilterNormalize);
BENCHMARK(BM_JsValue);

}  // namespace
