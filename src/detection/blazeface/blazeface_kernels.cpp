#include "detection/blazeface/blazeface_kernels.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GIZLOVA_DIRECT_WIDE 1
#else
#define GIZLOVA_DIRECT_WIDE 0
#endif

namespace gizlova::blazeface {

// The plain kernels: what every processor runs when it lacks AVX2 and FMA. They give the vector
// kernels' results to the bit: each lane sums in the same order, and a * b + c is fused (rounded
// once) where the vector kernels use an FMA instruction.
namespace narrow {
#if defined(__SSE2__) && !defined(FP_FAST_FMAF)
// On x86-64 without FMA, in the SSE2 every such processor has, four floats to a vector.
constexpr int VL = 4;
struct V {
    __m128 v;
};
static inline V vload(const float* p) { return {_mm_loadu_ps(p)}; }
static inline void vstore(float* p, V a) { _mm_storeu_ps(p, a.v); }
static inline V vbcast(float x) { return {_mm_set1_ps(x)}; }
// The lanes of a fused multiply-add whose double sum could round twice (see vfma), out of the way
// of the kernels' loops. Most such sums are exact (the weights have few bits) and round once
// anyway; std::fma, slow without an FMA instruction, takes the others.
[[gnu::noinline, gnu::cold]] static V fma_lanes(V a, V b, V c) {
    alignas(16) float fa[4], fb[4], fc[4];
    _mm_store_ps(fa, a.v);
    _mm_store_ps(fb, b.v);
    _mm_store_ps(fc, c.v);
    for (int i = 0; i < 4; ++i) {
        const double product = static_cast<double>(fa[i]) * static_cast<double>(fb[i]);  // exact
        const double sum = product + static_cast<double>(fc[i]);
        // The sum's rounding error, exactly (Knuth's two-sum).
        const double back = sum - product;
        const double error = (product - (sum - back)) + (static_cast<double>(fc[i]) - back);
        fc[i] = error == 0.0 ? static_cast<float>(sum) : std::fma(fa[i], fb[i], fc[i]);
    }
    return {_mm_load_ps(fc)};
}
// a * b + c rounded once, as std::fma gives it, without its slow library call per lane. The
// product of two floats is exact in double and the sum rounds once to double; rounding that to
// float gives the fused result unless the double sum lies exactly halfway between two floats, or
// among the float subnormals, whose halfway points lie on other bits: only then can the second
// rounding go astray, and std::fma decides. (An exact zero rounds right: no double lies below
// the smallest float products.)
static inline V vfma(V a, V b, V c) {
    const __m128d s0 = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(a.v), _mm_cvtps_pd(b.v)), _mm_cvtps_pd(c.v));
    const __m128d s1 =
        _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a.v, a.v)), _mm_cvtps_pd(_mm_movehl_ps(b.v, b.v))),
                   _mm_cvtps_pd(_mm_movehl_ps(c.v, c.v)));
    // The four sums' low words: the 29 bits a float drops, halfway when 1 and 28 zeros; their
    // high words: the exponent, doubtful when below FLT_MIN's but not zero's.
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(s0), _mm_castpd_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(s0), _mm_castpd_ps(s1), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i halfway = _mm_cmpeq_epi32(_mm_slli_epi32(low, 3), _mm_set1_epi32(INT32_MIN));
    const __m128i exponent = _mm_and_si128(high, _mm_set1_epi32(0x7ff00000));
    const __m128i subnormal = _mm_andnot_si128(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()),
                                               _mm_cmpgt_epi32(_mm_set1_epi32(0x38100000), exponent));
    const __m128i doubtful = _mm_or_si128(halfway, subnormal);
    if (_mm_movemask_epi8(doubtful)) [[unlikely]]
        return fma_lanes(a, b, c);
    return {_mm_movelh_ps(_mm_cvtpd_ps(s0), _mm_cvtpd_ps(s1))};
}
// As the vector instructions: a if greater, else b (so b on a tie of -0 and 0, or a NaN).
static inline V vmax0(V a) { return {_mm_max_ps(a.v, _mm_setzero_ps())}; }
static inline V vadd(V a, V b) { return {_mm_add_ps(a.v, b.v)}; }
static inline V vmax(V a, V b) { return {_mm_max_ps(a.v, b.v)}; }
static inline V vload_n(const float* p, int n) {
    if (n >= 4) return vload(p);
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) t[i] = p[i];
    return {_mm_load_ps(t)};
}
static inline void vstore_n(float* p, V a, int n) {
    if (n >= 4) return vstore(p, a);
    alignas(16) float t[4];
    _mm_store_ps(t, a.v);
    for (int i = 0; i < n; ++i) p[i] = t[i];
}
#else
// Elsewhere in plain C++, with the processor's own fused multiply-add.
constexpr int VL = 8;
struct V {
    float f[8];
};
static inline V vload(const float* p) {
    V r;
    for (int i = 0; i < 8; ++i) r.f[i] = p[i];
    return r;
}
static inline void vstore(float* p, V a) {
    for (int i = 0; i < 8; ++i) p[i] = a.f[i];
}
static inline V vbcast(float x) {
    V r;
    for (int i = 0; i < 8; ++i) r.f[i] = x;
    return r;
}
static inline V vfma(V a, V b, V c) {
    for (int i = 0; i < 8; ++i) c.f[i] = std::fma(a.f[i], b.f[i], c.f[i]);
    return c;
}
// As the vector instructions: a if greater, else b (so b on a tie of -0 and 0, or a NaN).
static inline V vmax0(V a) {
    for (int i = 0; i < 8; ++i) a.f[i] = a.f[i] > 0.0f ? a.f[i] : 0.0f;
    return a;
}
static inline V vadd(V a, V b) {
    for (int i = 0; i < 8; ++i) a.f[i] += b.f[i];
    return a;
}
static inline V vmax(V a, V b) {
    for (int i = 0; i < 8; ++i) a.f[i] = a.f[i] > b.f[i] ? a.f[i] : b.f[i];
    return a;
}
static inline V vload_n(const float* p, int n) {
    V r;
    for (int i = 0; i < 8; ++i) r.f[i] = i < n ? p[i] : 0.0f;
    return r;
}
static inline void vstore_n(float* p, V a, int n) {
    for (int i = 0; i < 8 && i < n; ++i) p[i] = a.f[i];
}
#endif
// Two pixels' last outputs packed in one vector: only with AVX-512.
constexpr bool kPackHalves = false;
static inline V vpair_low(V a, V) { return a; }
static inline V vdup_low(const float* p) { return vload(p); }
#include "detection/blazeface/blazeface_kernels.inc"
}  // namespace narrow

#if GIZLOVA_DIRECT_WIDE
// The same kernels built for AVX2 and FMA, chosen at run time when the processor has them.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace wide {
constexpr int VL = 8;
struct V {
    __m256 v;
};
static inline V vload(const float* p) { return {_mm256_loadu_ps(p)}; }
static inline void vstore(float* p, V a) { _mm256_storeu_ps(p, a.v); }
static inline V vbcast(float x) { return {_mm256_set1_ps(x)}; }
static inline V vfma(V a, V b, V c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
static inline V vmax0(V a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
static inline V vadd(V a, V b) { return {_mm256_add_ps(a.v, b.v)}; }
static inline V vmax(V a, V b) { return {_mm256_max_ps(a.v, b.v)}; }
alignas(32) static const int kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
static inline __m256i first_lanes(int n) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - n));
}
static inline V vload_n(const float* p, int n) { return n >= 8 ? vload(p) : V{_mm256_maskload_ps(p, first_lanes(n))}; }
static inline void vstore_n(float* p, V a, int n) {
    if (n >= 8) vstore(p, a);
    else _mm256_maskstore_ps(p, first_lanes(n), a.v);
}
constexpr bool kPackHalves = false;
static inline V vpair_low(V a, V) { return a; }
static inline V vdup_low(const float* p) { return vload(p); }
#include "detection/blazeface/blazeface_kernels.inc"
}  // namespace wide
#pragma GCC pop_options

// And for AVX-512, sixteen floats to a vector.
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
namespace wider {
constexpr int VL = 16;
struct V {
    __m512 v;
};
static inline V vload(const float* p) { return {_mm512_loadu_ps(p)}; }
static inline void vstore(float* p, V a) { _mm512_storeu_ps(p, a.v); }
static inline V vbcast(float x) { return {_mm512_set1_ps(x)}; }
static inline V vfma(V a, V b, V c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
// The masked form: GCC 12 warns about the unmasked one's undefined pass-through operand.
static inline V vmax0(V a) { return {_mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a.v, _mm512_setzero_ps())}; }
static inline V vadd(V a, V b) { return {_mm512_add_ps(a.v, b.v)}; }
static inline V vmax(V a, V b) { return {_mm512_maskz_max_ps(static_cast<__mmask16>(0xffff), a.v, b.v)}; }
static inline __mmask16 first_lanes(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
static inline V vload_n(const float* p, int n) {
    return n >= 16 ? vload(p) : V{_mm512_maskz_loadu_ps(first_lanes(n), p)};
}
static inline void vstore_n(float* p, V a, int n) {
    if (n >= 16) vstore(p, a);
    else _mm512_mask_storeu_ps(p, first_lanes(n), a.v);
}
// Two pixels' last outputs packed in one vector where they fill at most half of it (24 of 32
// lanes otherwise, 8 of them padding).
constexpr bool kPackHalves = true;
// Masked forms again, for the same warning.
static inline V vpair_low(V a, V b) {
    return {_mm512_maskz_shuffle_f32x4(static_cast<__mmask16>(0xffff), a.v, b.v, 0x44)};
}
static inline V vdup_low(const float* p) {
    return {_mm512_castpd_ps(
        _mm512_maskz_broadcast_f64x4(static_cast<__mmask8>(0xff), _mm256_castps_pd(_mm256_loadu_ps(p))))};
}
#include "detection/blazeface/blazeface_kernels.inc"
}  // namespace wider
#pragma GCC pop_options
#endif

namespace {

constexpr Kernels kPlain{narrow::gemm,       narrow::depthwise, narrow::residual_add,
                         narrow::im2col_row, narrow::max_pool,  narrow::conv_row};
#if GIZLOVA_DIRECT_WIDE
constexpr Kernels kAvx2{wide::gemm,       wide::depthwise, wide::residual_add,
                        wide::im2col_row, wide::max_pool,  wide::conv_row};
constexpr Kernels kAvx512{wider::gemm,       wider::depthwise, wider::residual_add,
                          wider::im2col_row, wider::max_pool,  wider::conv_row};
#endif

}  // namespace

KernelSet best_kernel_set() {
#if GIZLOVA_DIRECT_WIDE
    // All three features are tested because the wider namespace is compiled with all three
    // enabled.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return KernelSet::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return KernelSet::Avx2;
#endif
    return KernelSet::Plain;
}

// A plain lookup that does not test the processor: calling kernels of a set it lacks would hit an
// illegal instruction.
const Kernels& kernels(KernelSet set) {
#if GIZLOVA_DIRECT_WIDE
    if (set == KernelSet::Avx512) return kAvx512;
    if (set == KernelSet::Avx2) return kAvx2;
#endif
    (void)set;
    return kPlain;
}

}  // namespace gizlova::blazeface
