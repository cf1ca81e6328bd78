#pragma once

// The arithmetic of the direct BlazeFace runner: channels-last kernels in plain C++ and, on x86,
// the same kernels built for AVX2 with FMA and for AVX-512, picked at run time by what the
// processor has. Every set gives the same results to the bit: a photo gets the same faces on
// any processor.

namespace gizlova::blazeface {

struct Kernels {
    // out[p][o] = bias[o] + sum_k x[p][k] * w[k][o] (+ res[p][o] for o < cb when res is given)
    // for np pixels (rows x + p * xs, out + p * os, res + p * cb), o < O, then the optional
    // ReLU; w and bias are padded with zeros to opad (a multiple of kLanePad) outputs.
    void (*gemm)(const float* x, int xs, int np, int K, const float* w, int opad, const float* bias, int O, float* out,
                 int os, const float* res, int cb, bool relu);
    // Depthwise convolution of an H x W x C map with zero padding pt/pl before; w is
    // [kh * kw][cpad] and bias [cpad] (a multiple of kLanePad), zero beyond C; zeros holds at
    // least W * C + kLanePad zeros. Reads up to kLanePad - 1 floats past the map's end.
    void (*depthwise)(const float* in, int H, int W, int C, const float* w, const float* bias, int cpad, int kh, int kw,
                      int sh, int sw, int pt, int pl, float* out, int OH, int OW, const float* zeros, bool relu);
    // out = a + b on the first cb of c channels (b holds cb per pixel), then the optional ReLU.
    // out may be a.
    void (*residual_add)(const float* a, const float* b, float* out, int pixels, int c, int cb, bool relu);
    // Output row oy's convolution windows side by side, kh * kw * C floats each, zeros where
    // they reach past the H x W x C map (padding pt/pl before).
    void (*im2col_row)(const float* in, int H, int W, int C, int kh, int kw, int sh, int sw, int pt, int pl, int oy,
                       int OW, float* col);
    // Max pooling of a map W x C wide over windows that lie inside it.
    void (*max_pool)(const float* in, int W, int C, int kh, int kw, int sh, int sw, float* out, int OH, int OW);
    // Output row oy of a kh x kw convolution into out (OW x O): the windows as im2col_row
    // gives them times w, as gemm sums them (the same bits), windows inside the map read in
    // place; col has room for OW windows.
    void (*conv_row)(const float* in, int H, int W, int C, int kh, int kw, int sh, int sw, int pt, int pl, int oy,
                     int OW, const float* w, int opad, const float* bias, int O, float* out, bool relu, float* col);
};

// The widest vector of any kernel set: weights are padded to a multiple of it, and map buffers
// have that many floats to spare.
inline constexpr int kLanePad = 16;

enum class KernelSet { Plain, Avx2, Avx512 };

// The widest set the processor runs.
KernelSet best_kernel_set();
// The kernels of a set; only ask for a set up to best_kernel_set().
const Kernels& kernels(KernelSet set);

}  // namespace gizlova::blazeface
