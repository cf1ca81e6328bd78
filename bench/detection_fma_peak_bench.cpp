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
// Twelve independent chains, enough to cover the FMA latency on two pipes, each its own variable
// so that all stay in registers.
#define GIZLOVA_FMA_LOOP(NAME, TARGET, VEC, SET1, FMADD, ADD, STORE, LANES, REG)                                      \
    [[gnu::target(TARGET)]] float NAME(std::int64_t rounds) {                                                         \
        VEC a0 = SET1(1.0f), a1 = SET1(1.001f), a2 = SET1(1.002f), a3 = SET1(1.003f), a4 = SET1(1.004f);              \
        VEC a5 = SET1(1.005f), a6 = SET1(1.006f), a7 = SET1(1.007f), a8 = SET1(1.008f), a9 = SET1(1.009f);            \
        VEC a10 = SET1(1.01f), a11 = SET1(1.011f);                                                                    \
        const VEC m = SET1(0.999999f), c = SET1(1e-7f);                                                               \
        for (std::int64_t r = 0; r < rounds; ++r) {                                                                   \
            a0 = FMADD(a0, m, c), a1 = FMADD(a1, m, c), a2 = FMADD(a2, m, c), a3 = FMADD(a3, m, c);                   \
            a4 = FMADD(a4, m, c), a5 = FMADD(a5, m, c), a6 = FMADD(a6, m, c), a7 = FMADD(a7, m, c);                   \
            a8 = FMADD(a8, m, c), a9 = FMADD(a9, m, c), a10 = FMADD(a10, m, c), a11 = FMADD(a11, m, c);               \
            asm volatile(""                                                                                           \
                         : "+" REG(a0), "+" REG(a1), "+" REG(a2), "+" REG(a3), "+" REG(a4), "+" REG(a5), "+" REG(a6), \
                           "+" REG(a7), "+" REG(a8), "+" REG(a9), "+" REG(a10), "+" REG(a11));                        \
        }                                                                                                             \
        const VEC s =                                                                                                 \
            ADD(ADD(ADD(ADD(a0, a1), ADD(a2, a3)), ADD(ADD(a4, a5), ADD(a6, a7))), ADD(ADD(a8, a9), ADD(a10, a11)));  \
        alignas(64) float f[LANES];                                                                                   \
        STORE(f, s);                                                                                                  \
        return f[0] + f[LANES - 1];                                                                                   \
    }
GIZLOVA_FMA_LOOP(fma_loop_512, "avx512f", __m512, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps, _mm512_store_ps, 16,
                 "v")
GIZLOVA_FMA_LOOP(fma_loop_256, "avx2,fma", __m256, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps, _mm256_store_ps, 8,
                 "x")
#undef GIZLOVA_FMA_LOOP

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
            pool.emplace_back([&, t] {
                out[static_cast<std::size_t>(t)] = lanes == 16 ? fma_loop_512(kRounds) : fma_loop_256(kRounds);
            });
        for (std::thread& th : pool) th.join();
        for (float f : out) sink += f;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["madds"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                     static_cast<double>(kRounds) * 12.0 * lanes * threads,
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
