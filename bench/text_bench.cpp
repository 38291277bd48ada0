// Throughput of the searching text operations on generated pages of mixed ASCII and Chinese
// (code page 936), at 1 MB and 10 MB, so that the per-byte figures show whether each routine
// stays linear. std::string_view::find over the same bytes is the baseline for findText.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/markers.h"
#include "text/text.h"

namespace zemvo {
namespace {

constexpr const char* kNameMarker = "\xC3\xFB\xB3\xC6\xA3\xBA[";  // 名称：[
constexpr const char* kTail = "\xC3\xFB\xB3\xC6\xA3\xBA[Zemvo Player]</p><p>Version: [9.1]";

// A page like a blog page in code page 936: runs of ASCII words and of Chinese characters,
// paragraph breaks and line ends, with the release fields at its very end.
std::string makePage(std::size_t size) {
  std::mt19937 rng(936);
  std::uniform_int_distribution<int> first(0xB0, 0xF7);
  std::uniform_int_distribution<int> second(0xA1, 0xFE);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> runLength(1, 12);
  std::uniform_int_distribution<int> kind(0, 19);
  const std::string_view tail = kTail;
  std::string s;
  s.reserve(size);
  while (s.size() + tail.size() + 64 < size) {
    const int k = kind(rng);
    if (k < 9) {
      for (int n = runLength(rng); n > 0; --n) {
        s.push_back(static_cast<char>(first(rng)));
        s.push_back(static_cast<char>(second(rng)));
      }
    } else if (k < 17) {
      for (int n = runLength(rng); n > 0; --n) s.push_back(static_cast<char>(letter(rng)));
      s.push_back(' ');
    } else if (k < 18) {
      s += "</p><p>";
    } else if (k < 19) {
      s += "\r\n";
    } else {
      s += "\xA3\xAC";  // ，
    }
  }
  s += tail;
  s.append(size - s.size(), ' ');
  return s;
}

// Copies of the page of `size` bytes. With `cold` there are enough copies (64 MB in all) to
// overflow the last-level cache, and each iteration takes the next one, so both page sizes
// are read from memory and their per-byte figures compare the routine, not the caches. Without
// it there is one copy, which a 1 MB page keeps in cache.
class Pages {
 public:
  Pages(std::size_t size, bool cold) {
    static std::map<std::size_t, std::vector<Text>> cache;
    std::vector<Text>& copies = cache[size];
    const std::size_t wanted = cold ? std::max<std::size_t>(2, (64u << 20) / size) : 1;
    if (copies.empty()) copies.emplace_back(std::string_view(makePage(size)));
    while (copies.size() < wanted) copies.push_back(toText(copies.front()));
    copies_ = &copies;
    count_ = wanted;
  }
  const Text& next() {
    const Text& t = (*copies_)[index_];
    index_ = (index_ + 1) % count_;
    return t;
  }

 private:
  const std::vector<Text>* copies_ = nullptr;
  std::size_t count_ = 1;
  std::size_t index_ = 0;
};

// Runs op on the next page in every iteration and reports the page bytes as processed.
// range(0) is the page size, range(1) whether the pages are cold (see Pages).
template <typename Op>
void runOnPages(benchmark::State& state, Op op) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  Pages pages(size, state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(op(pages.next()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void BM_stringViewFind(benchmark::State& state) {
  runOnPages(state, [](const Text& page) { return page.view().find(kNameMarker); });
}

void BM_findTextExact(benchmark::State& state) {
  const Text sub = kNameMarker;
  runOnPages(state, [&](const Text& page) { return findText(page, sub); });
}

void BM_findTextIgnoreCase(benchmark::State& state) {
  const Text sub = "version: [";
  runOnPages(state, [&](const Text& page) { return findText(page, sub, 1, true); });
}

// textBetween from the front marker to the next ']'.
void runTextBetween(benchmark::State& state, const Text& front) {
  const Text back = "]";
  runOnPages(state, [&](const Text& page) { return textBetween(page, front, back); });
}

void BM_textBetween(benchmark::State& state) { runTextBetween(state, kNameMarker); }

void BM_textBetweenLetters(benchmark::State& state) { runTextBetween(state, "VERSION: ["); }

void BM_replaceText(benchmark::State& state) {
  const Text sub = "</p><p>";
  const Text repl = "\r\n";
  runOnPages(state, [&](const Text& page) { return replaceText(page, sub, repl); });
}

void BM_splitText(benchmark::State& state) {
  const Text delimiter = "\r\n";
  runOnPages(state, [&](const Text& page) { return splitText(page, delimiter); });
}

// The same pieces cut with std::string_view::find into a std::vector<std::string>: what the
// allocations and copies of 60 000 pieces cost by themselves, without any character stepping.
void BM_splitBaseline(benchmark::State& state) {
  runOnPages(state, [](const Text& page) {
    const std::string_view s = page.view();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t c; (c = s.find("\r\n", start)) != std::string_view::npos; start = c + 2)
      pieces.emplace_back(s.substr(start, c - start));
    if (start < s.size()) pieces.emplace_back(s.substr(start));
    return pieces;
  });
}

constexpr std::int64_t kMB = 1 << 20;

// Pages of 1 MB and 10 MB, each warm and cold.
void pageArgs(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{kMB, 10 * kMB}, {0, 1}})->ArgNames({"bytes", "cold"});
}

BENCHMARK(BM_stringViewFind)->Apply(pageArgs);
BENCHMARK(BM_findTextExact)->Apply(pageArgs);
BENCHMARK(BM_findTextIgnoreCase)->Apply(pageArgs);
BENCHMARK(BM_textBetween)->Apply(pageArgs);
BENCHMARK(BM_textBetweenLetters)->Apply(pageArgs);
BENCHMARK(BM_replaceText)->Apply(pageArgs);
BENCHMARK(BM_splitText)->Apply(pageArgs);
BENCHMARK(BM_splitBaseline)->Apply(pageArgs);

}  // namespace
}  // namespace zemvo

BENCHMARK_MAIN();
