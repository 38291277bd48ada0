// requestPage fetching one large body from a loopback web server (bench/run_http_bench.sh
// starts nginx and sets ZEMVO_BENCH_URL). Reports the time per fetch and the peak memory the
// fetches needed beyond what the process held before, as a multiple of the body size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "http/request.h"

namespace {

// Resident set size now, and its peak so far, in bytes.
long long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}
long long peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

constexpr std::int32_t kBodyLimit = 512 * 1024 * 1024;

void BM_RequestPageLargeBody(benchmark::State& state) {
  const char* url = std::getenv("ZEMVO_BENCH_URL");
  if (!url || !*url) {
    state.SkipWithError("ZEMVO_BENCH_URL is not set (run bench/run_http_bench.sh)");
    return;
  }
  const long long before = residentBytes();
  std::int32_t bytes = 0;
  for (auto _ : state) {
    // The body is far beyond the notice's limit: the benchmark gives a limit of its own.
    zemvo::Bytes body = zemvo::requestPage(zemvo::Text(url), 0, {}, nullptr, nullptr, nullptr,
                                           nullptr, false, nullptr, nullptr, nullptr, kBodyLimit);
    bytes = body.count();
    benchmark::DoNotOptimize(body.data());
  }
  if (bytes == 0) {
    state.SkipWithError("the fetch returned no body");
    return;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["body_MB"] = bytes / 1e6;
  state.counters["peak_over_body"] =
      static_cast<double>(peakResidentBytes() - before) / static_cast<double>(bytes);
}
BENCHMARK(BM_RequestPageLargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
