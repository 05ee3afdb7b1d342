// Rendering the example application's pages from views/: the list page with the seeds and with
// 1,000 contacts, and the two fragments of an add.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "records.hpp"
#include "tmpl/template.hpp"

namespace {

// Parses the templates on the first call and gives the same set to all the benchmarks. If parsing
// fails the exception leaves the static unset, so a later call would try again.
const tmpl::Set& views() {
  static const std::unique_ptr<tmpl::Set> set = [] {
    auto s = std::make_unique<tmpl::Set>();
    // Goes from this source file up two levels to the directory that holds bench/, then into
    // views/. The path is the one the compiler was given for the source.
    std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "views";
    std::string err = s->parseGlob((dir / "*.html").string());
    if (!err.empty()) throw std::runtime_error(err);
    return s;
  }();
  return *set;
}

// The first render reports a bad template or data as a skipped benchmark. The timed renders repeat
// it with the same name and data, so their result is not checked.
void renderOrSkip(benchmark::State& state, std::string_view name, const tmpl::Value& data) {
  std::string out;
  std::string err = views().execute(out, name, data);  // also runs the one-time analysis
  if (!err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    out.clear();
    views().execute(out, name, data);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_RenderIndex(benchmark::State& state) {
  // makePage puts in two seeds by itself, so the argument is the total: 2 asks for 0 extra
  // contacts, 1000 for 998.
  bench::Page page = bench::makePage(static_cast<int>(state.range(0)) - 2);
  renderOrSkip(state, "index", tmpl::Value::of(page));
}
BENCHMARK(BM_RenderIndex)->Arg(2)->Arg(1000);

// A fresh output buffer each time, as a request's rendering gets one.
void BM_RenderIndexFreshBuffer(benchmark::State& state) {
  bench::Page page = bench::makePage(0);
  tmpl::Value data = tmpl::Value::of(page);
  // This render gets the one-time analysis done before timing starts; its text is not used.
  std::string warm;
  if (std::string err = views().execute(warm, "index", data); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    std::string out;
    views().execute(out, "index", data);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderIndexFreshBuffer);

void BM_RenderAddFragments(benchmark::State& state) {
  bench::FormData form;
  bench::Contact added{"Grace Hopper", "grace@example.com", 3};
  std::string out;
  // Renders each fragment once with its own type of data, to catch errors and finish the analysis
  // before the loop.
  for (std::string_view name : {"form", "oob-contact"}) {
    tmpl::Value v = name == "form" ? tmpl::Value::of(form) : tmpl::Value::of(added);
    if (std::string err = views().execute(out, name, v); !err.empty()) {
      state.SkipWithError(err.c_str());
      return;
    }
  }
  for (auto _ : state) {
    out.clear();
    // Both fragments are appended to one buffer, as execute doesn't clear it. Unlike in the index
    // benchmarks, making the values is part of the time.
    views().execute(out, "form", tmpl::Value::of(form));
    views().execute(out, "oob-contact", tmpl::Value::of(added));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderAddFragments);

}  // namespace
