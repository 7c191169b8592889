// FormatFixed against the standard library's fixed-point formatting, on the same inputs
// in the same run. Names are DATA/dDECIMALS/IMPLEMENTATION; bench/report.py compares the
// zk:: entry of each group with the others.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "services/format_fixed.h"

namespace {

using zk::bench::kInputMask;

template <typename Format>
void Run(benchmark::State& state, const std::vector<double>& values, Format format) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(values[i]));
    i = (i + 1) & kInputMask;
  }
}

void Register(const char* data, const std::vector<double>& values) {
  for (int decimals : {2, 0}) {
    const std::string group = std::string(data) + "/d" + std::to_string(decimals) + "/";
    benchmark::RegisterBenchmark((group + "zk::FormatFixed").c_str(), [=](benchmark::State& state) {
      char16_t out[zk::kFormatBufferUnits];
      Run(state, values, [&](double x) {
        zk::FormatFixed(x, decimals, u'.', out);
        benchmark::ClobberMemory();
        return out[0];
      });
    });
    benchmark::RegisterBenchmark((group + "std::to_chars").c_str(), [=](benchmark::State& state) {
      char out[400];  // DBL_MAX takes 309 digits before the point
      Run(state, values, [&](double x) {
        *std::to_chars(out, out + sizeof out, x, std::chars_format::fixed, decimals).ptr = 0;
        benchmark::ClobberMemory();
        return out[0];
      });
    });
    benchmark::RegisterBenchmark((group + "snprintf").c_str(), [=](benchmark::State& state) {
      char out[400];
      Run(state, values, [&](double x) {
        std::snprintf(out, sizeof out, "%.*f", decimals, x);
        benchmark::ClobberMemory();
        return out[0];
      });
    });
  }
}

const int kRegistered = [] {
  Register("price", zk::bench::Prices());
  Register("random", zk::bench::RandomBits());
  Register("uniform", zk::bench::Uniform(-1e6, 1e6));  // both signs
  return 0;
}();

}  // namespace
