// Routing the application's routes: the list page, a delete with its id, a static file, a miss,
// a wrong method; and the routing path of plain and percent-encoded paths.
#include <benchmark/benchmark.h>

#include <string>

#include "web/router.hpp"

namespace {

// Gives the routes a handler of the right signature. The benchmarks only look routes up and never
// call it.
asio::awaitable<web::Error> nothing(web::Context&) { co_return web::Error{}; }

const web::Router& appRoutes() {
  // Built on first use and never deleted, so the reference stays valid until the process ends.
  static web::Router* r = [] {
    auto* router = new web::Router();
    router->add("GET", "/css*", nothing);
    router->add("GET", "/images*", nothing);
    router->add("GET", "/", nothing);
    router->add("POST", "/contacts", nothing);
    router->add("DELETE", "/contacts/:id", nothing);
    return router;
  }();
  return *r;
}

void find(benchmark::State& state, std::string_view method, std::string_view path) {
  const web::Router& r = appRoutes();
  web::Params params;
  // Room is set aside before the loop and kept by the clear in each iteration, so a lookup starts
  // with no parameters but needn't allocate for the single :id.
  params.reserve(4);
  for (auto _ : state) {
    params.clear();
    web::RouteMatch m = r.find(method, path, params);
    benchmark::DoNotOptimize(m);
  }
}

void BM_FindIndex(benchmark::State& s) { find(s, "GET", "/"); }
void BM_FindDelete(benchmark::State& s) { find(s, "DELETE", "/contacts/12345"); }
void BM_FindStatic(benchmark::State& s) { find(s, "GET", "/css/index.css"); }
void BM_FindMiss(benchmark::State& s) { find(s, "GET", "/no/such/page"); }
// The path is registered, but only for POST, so this differs from the miss above, whose path fits
// no route.
void BM_FindWrongMethod(benchmark::State& s) { find(s, "PUT", "/contacts"); }
BENCHMARK(BM_FindIndex);
BENCHMARK(BM_FindDelete);
BENCHMARK(BM_FindStatic);
BENCHMARK(BM_FindMiss);
BENCHMARK(BM_FindWrongMethod);

void routing(benchmark::State& state, std::string_view path) {
  // Both buffers live outside the loop so that their storage is reused, and so that they outlive
  // the returned view, which may point into them.
  std::string decoded, scratch;
  for (auto _ : state) {
    std::string_view p = web::routingPath(path, decoded, scratch);
    benchmark::DoNotOptimize(p);
  }
}
void BM_RoutingPathPlain(benchmark::State& s) { routing(s, "/css/index.css"); }
// Three escapes to decode: %C3%A9 is one two-byte UTF-8 letter and %20 a space. The plain path has
// none.
void BM_RoutingPathEncoded(benchmark::State& s) { routing(s, "/images/caf%C3%A9%20photo.jpg"); }
BENCHMARK(BM_RoutingPathPlain);
BENCHMARK(BM_RoutingPathEncoded);

}  // namespace
