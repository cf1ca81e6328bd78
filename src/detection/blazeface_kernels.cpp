/*
 * Builds one kernel source twice and offers each build as a table of function pointers. Each
 * namespace defines its own V, eight floats wide, and helpers of the same names before it includes
 * the .inc, so the shared text binds to whichever set precedes it. Callers choose a table through
 * kernels(), which falls back to the plain one.
 */
#include "detection/blazeface_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GIZLOVA_DIRECT_WIDE 1
#else
#define GIZLOVA_DIRECT_WIDE 0
#endif

namespace gizlova::blazeface {

// Kernels in plain C++: what every processor runs when it lacks AVX2 and FMA.
namespace narrow {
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
// Gives a * b + c per lane; c is a copy, so the caller's accumulator changes only through the
// result. The fused version rounds once, so the last bits of the two builds may differ.
static inline V vfma(V a, V b, V c) {
    for (int i = 0; i < 8; ++i) c.f[i] += a.f[i] * b.f[i];
    return c;
}
static inline V vmax0(V a) {
    for (int i = 0; i < 8; ++i) a.f[i] = a.f[i] > 0.0f ? a.f[i] : 0.0f;
    return a;
}
static inline V vadd(V a, V b) {
    for (int i = 0; i < 8; ++i) a.f[i] += b.f[i];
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
#include "detection/blazeface_kernels.inc"
}  // namespace narrow

#if GIZLOVA_DIRECT_WIDE
// The same kernels built for AVX2 and FMA, chosen at run time when the processor has them.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace wide {
struct V {
    __m256 v;
};
static inline V vload(const float* p) { return {_mm256_loadu_ps(p)}; }
static inline void vstore(float* p, V a) { _mm256_storeu_ps(p, a.v); }
static inline V vbcast(float x) { return {_mm256_set1_ps(x)}; }
static inline V vfma(V a, V b, V c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
// Operand order matters: the instruction returns its second operand when one is NaN, so NaN
// becomes 0, as in the narrow comparison.
static inline V vmax0(V a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
static inline V vadd(V a, V b) { return {_mm256_add_ps(a.v, b.v)}; }
// A window of eight starting at 8 - n holds n set lanes, then clear ones: n = 3 reads from index
// 5, giving three -1 and five 0. n must stay within 0 to 8.
alignas(32) static const int kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
static inline __m256i first_lanes(int n) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - n));
}
static inline V vload_n(const float* p, int n) {
    return n >= 8 ? vload(p) : V{_mm256_maskload_ps(p, first_lanes(n))};
}
// Floats from p + n onward stay untouched, so a partial block cannot overwrite what follows it.
static inline void vstore_n(float* p, V a, int n) {
    if (n >= 8) vstore(p, a);
    else _mm256_maskstore_ps(p, first_lanes(n), a.v);
}
#include "detection/blazeface_kernels.inc"
}  // namespace wide
#pragma GCC pop_options
#endif

namespace {

constexpr Kernels kNarrow{narrow::gemm, narrow::depthwise, narrow::residual_add};
#if GIZLOVA_DIRECT_WIDE
constexpr Kernels kWide{wide::gemm, wide::depthwise, wide::residual_add};
#endif

}  // namespace

bool wide_kernels_available() {
#if GIZLOVA_DIRECT_WIDE
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const Kernels& kernels(bool wide) {
#if GIZLOVA_DIRECT_WIDE
    // The processor is checked even when wide is requested, since running these instructions
    // without support would crash.
    if (wide && wide_kernels_available()) return kWide;
#endif
    (void)wide;
    return kNarrow;
}

}  // namespace gizlova::blazeface
