// utf8ToCp936 on release-notice-like pages of 1 MB and 10 MB (mixed ASCII markup and Chinese),
// against ICU's own one-call conversion of the same bytes from UTF-8 to code page 936. The
// goal is to stay within 1.5 times the raw call and grow linearly with the page.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <string>

#include "platform/convert.h"

namespace {

// One line of a notice: markup, digits and Chinese, in UTF-8.
const std::string kLine =
    "<p>\xE6\x9B\xB4\xE6\x96\xB0\xE5\x86\x85\xE5\xAE\xB9\xEF\xBC\x9A"  // 更新内容：
    "\xE4\xBF\xAE\xE5\xA4\x8D\xE4\xBA\x86\xE6\x92\xAD\xE6\x94\xBE"     // 修复了播放
    "\xE5\x99\xA8\xE7\x9A\x84\xE8\x8B\xA5\xE5\xB9\xB2\xE9\x97\xAE"     // 器的若干问
    "\xE9\xA2\x98 version 2.1.0 build 20240101, "                      // 题
    "<a href=\"https://zemvo.example.com/download\">zemvo</a></p>\r\n";

zemvo::Bytes pageOf(std::size_t size) {
  std::string page;
  page.reserve(size + kLine.size());
  while (page.size() < size) page += kLine;
  return zemvo::Bytes(page);
}

void setCounters(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::to_string(bytes >> 20) + " MB");
}

void BM_utf8ToCp936(benchmark::State& state) {
  const zemvo::Bytes page = pageOf(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    zemvo::Text text = zemvo::utf8ToCp936(page);
    benchmark::DoNotOptimize(text);
  }
  setCounters(state, page.view().size());
}

void BM_icuRawConvert(benchmark::State& state) {
  const zemvo::Bytes page = pageOf(static_cast<std::size_t>(state.range(0)) << 20);
  const std::string_view in = page.view();
  for (auto _ : state) {
    std::string out(in.size() * 2, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t size =
        ucnv_convert("windows-936-2000", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                     in.data(), static_cast<int32_t>(in.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(size) : 0);
    benchmark::DoNotOptimize(out);
  }
  setCounters(state, in.size());
}

// The same two steps as utf8ToCp936, as ICU's bare calls: UTF-8 to UTF-16, then to code page
// 936, into buffers of the largest size.
void BM_icuRawTwoSteps(benchmark::State& state) {
  const zemvo::Bytes page = pageOf(static_cast<std::size_t>(state.range(0)) << 20);
  const std::string_view in = page.view();
  for (auto _ : state) {
    std::u16string wide(in.size(), u'\0');
    int32_t units = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                         &units, in.data(), static_cast<int32_t>(in.size()), 0xFFFD, nullptr,
                         &status);
    UConverter* converter = ucnv_open("windows-936-2000", &status);
    std::string out(static_cast<std::size_t>(units) * 2, '\0');
    int32_t size = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                   reinterpret_cast<const UChar*>(wide.data()), units, &status);
    ucnv_close(converter);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(size) : 0);
    benchmark::DoNotOptimize(out);
  }
  setCounters(state, in.size());
}

}  // namespace

BENCHMARK(BM_utf8ToCp936)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_icuRawConvert)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_icuRawTwoSteps)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
