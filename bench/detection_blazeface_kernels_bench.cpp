// The direct BlazeFace runner's kernels alone, on each kernel set the processor has, at the
// shapes of the short-range model's layers (one 128 x 128 tile): the 5 x 5 first layer, the
// 3 x 3 depthwise layers at stride 1 and 2, the 1 x 1 layers. Counter: multiply-adds per second
// (madds), to hold against the FMA peak of detection_fma_peak_bench. Single thread.

#include <benchmark/benchmark.h>

#include <vector>

#include "detection/blazeface/blazeface_kernels.h"

namespace {

using namespace gizlova::blazeface;

int padded(int n) { return (n + kLanePad - 1) / kLanePad * kLanePad; }

std::vector<float> filled(std::size_t n, float step) {
    std::vector<float> v(n + kLanePad);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(static_cast<int>(i % 17) - 8) * step;
    return v;
}

bool usable(benchmark::State& state, KernelSet set) {
    if (set <= best_kernel_set()) return true;
    state.SkipWithError("the processor lacks these kernels");
    return false;
}

// Args: set, H (= W), C, stride.
void BM_Depthwise3x3(benchmark::State& state) {
    const auto set = static_cast<KernelSet>(state.range(0));
    if (!usable(state, set)) return;
    const int H = static_cast<int>(state.range(1)), C = static_cast<int>(state.range(2));
    const int s = static_cast<int>(state.range(3)), cpad = padded(C);
    const int OH = (H + s - 1) / s, pad = s == 1 ? 1 : 0;
    const std::vector<float> in = filled(static_cast<std::size_t>(H) * H * C, 0.01f);
    const std::vector<float> w = filled(9 * static_cast<std::size_t>(cpad), 0.03f);
    const std::vector<float> b = filled(static_cast<std::size_t>(cpad), 0.1f);
    const std::vector<float> zeros(static_cast<std::size_t>(H) * C + kLanePad, 0.0f);
    std::vector<float> out(static_cast<std::size_t>(OH) * OH * C + kLanePad);
    for (auto _ : state) {
        kernels(set).depthwise(in.data(), H, H, C, w.data(), b.data(), cpad, 3, 3, s, s, pad, pad, out.data(), OH, OH,
                               zeros.data(), false);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["madds"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * OH * OH * C * 9.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Depthwise3x3)
    ->ArgsProduct({{0, 1, 2}, {64}, {24}, {1}})
    ->ArgsProduct({{1, 2}, {32}, {48}, {1}})
    ->ArgsProduct({{1, 2}, {16}, {96}, {1}})
    ->ArgsProduct({{1, 2}, {64}, {24}, {2}});

// Args: set, pixels, K, O.
void BM_Pointwise(benchmark::State& state) {
    const auto set = static_cast<KernelSet>(state.range(0));
    if (!usable(state, set)) return;
    const int np = static_cast<int>(state.range(1)), K = static_cast<int>(state.range(2));
    const int O = static_cast<int>(state.range(3)), opad = padded(O);
    const std::vector<float> x = filled(static_cast<std::size_t>(np) * K, 0.01f);
    const std::vector<float> w = filled(static_cast<std::size_t>(K) * opad, 0.03f);
    const std::vector<float> b = filled(static_cast<std::size_t>(opad), 0.1f);
    std::vector<float> out(static_cast<std::size_t>(np) * O + kLanePad);
    for (auto _ : state) {
        kernels(set).gemm(x.data(), K, np, K, w.data(), opad, b.data(), O, out.data(), O, nullptr, 0, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["madds"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * np * K * O, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pointwise)->ArgsProduct({{1, 2}, {4096}, {24}, {24}})->ArgsProduct({{1, 2}, {1024}, {48}, {48}});

// The 5 x 5 first layer: 128 x 128 x 3 in, stride 2, 24 out; args: set, and 0 for the window
// copy and gemm per row, 1 for conv_row (windows inside the map read in place).
void BM_FirstLayer(benchmark::State& state) {
    const auto set = static_cast<KernelSet>(state.range(0));
    if (!usable(state, set)) return;
    constexpr int H = 128, C = 3, O = 24, OH = 64, K = 75;
    const int opad = padded(O);
    const std::vector<float> in = filled(static_cast<std::size_t>(H) * H * C, 0.01f);
    const std::vector<float> w = filled(static_cast<std::size_t>(K) * opad, 0.03f);
    const std::vector<float> b = filled(static_cast<std::size_t>(opad), 0.1f);
    std::vector<float> col(static_cast<std::size_t>(OH) * K + kLanePad);
    std::vector<float> out(static_cast<std::size_t>(OH) * OH * O + kLanePad);
    const Kernels& k = kernels(set);
    const bool in_place = state.range(1) != 0;
    for (auto _ : state) {
        for (int oy = 0; oy < OH; ++oy) {
            float* row = out.data() + oy * OH * O;
            if (in_place) {
                k.conv_row(in.data(), H, H, C, 5, 5, 2, 2, 1, 1, oy, OH, w.data(), opad, b.data(), O, row, true,
                           col.data());
                continue;
            }
            k.im2col_row(in.data(), H, H, C, 5, 5, 2, 2, 1, 1, oy, OH, col.data());
            k.gemm(col.data(), K, OH, K, w.data(), opad, b.data(), O, row, O, nullptr, 0, true);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["madds"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * OH * OH * K * O, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirstLayer)->ArgsProduct({{1, 2}, {0, 1}});

}  // namespace
