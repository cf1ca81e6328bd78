// The processor's multiply-add peak, the yardstick of the network's speed: a tight loop of
// independent AVX-512 (or AVX2) fused multiply-adds on registers, with no memory traffic, on one
// thread and on two (the pinned two cores of the measurements). Counter: multiply-adds per
// second (madds, one lane of one FMA each). The network's speed as a fraction of peak is its
// multiply-adds per second over this.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// Twelve independent chains: enough to cover the FMA latency on two pipes.
[[gnu::target("avx512f")]] float fma_loop_512(std::int64_t rounds) {
    __m512 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_ps(1.0f + 0.001f * static_cast<float>(i));
    const __m512 m = _mm512_set1_ps(0.999999f), c = _mm512_set1_ps(1e-7f);
    for (std::int64_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < 12; ++i) a[i] = _mm512_fmadd_ps(a[i], m, c);
        asm volatile("" : "+v"(a[0]), "+v"(a[1]), "+v"(a[2]), "+v"(a[3]), "+v"(a[4]), "+v"(a[5]));
    }
    __m512 s = a[0];
    for (int i = 1; i < 12; ++i) s = _mm512_add_ps(s, a[i]);
    alignas(64) float f[16];
    _mm512_store_ps(f, s);
    return f[0] + f[15];
}

[[gnu::target("avx2,fma")]] float fma_loop_256(std::int64_t rounds) {
    __m256 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(1.0f + 0.001f * static_cast<float>(i));
    const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
    for (std::int64_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < 12; ++i) a[i] = _mm256_fmadd_ps(a[i], m, c);
        asm volatile("" : "+x"(a[0]), "+x"(a[1]), "+x"(a[2]), "+x"(a[3]), "+x"(a[4]), "+x"(a[5]));
    }
    __m256 s = a[0];
    for (int i = 1; i < 12; ++i) s = _mm256_add_ps(s, a[i]);
    alignas(32) float f[8];
    _mm256_store_ps(f, s);
    return f[0] + f[7];
}

// state.range(0): threads; state.range(1): 16 for AVX-512, 8 for AVX2.
void BM_FmaPeak(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int lanes = static_cast<int>(state.range(1));
    if (lanes == 16 ? !__builtin_cpu_supports("avx512f") : !__builtin_cpu_supports("fma")) {
        state.SkipWithError("the processor lacks these instructions");
        return;
    }
    constexpr std::int64_t kRounds = 20'000'000;
    float sink = 0;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<float> out(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { out[static_cast<std::size_t>(t)] = lanes == 16 ? fma_loop_512(kRounds) : fma_loop_256(kRounds); });
        for (std::thread& th : pool) th.join();
        for (float f : out) sink += f;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["madds"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(kRounds) * 12.0 * lanes * threads,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmaPeak)
    ->ArgsProduct({{1, 2}, {16, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
#endif

}  // namespace
