#pragma once

// The arithmetic of the direct BlazeFace runner: channels-last kernels in plain C++ and, on x86,
// the same kernels built for AVX2 and FMA, picked at run time by what the processor has.

namespace gizlova::blazeface {

struct Kernels {
    // out[p][o] = bias[o] + sum_k x[p][k] * w[k][o] (+ res[p][o] for o < cb when res is given)
    // for np pixels (rows x + p * xs, out + p * os, res + p * cb), o < O, then the optional
    // ReLU; w and bias are padded with zeros to opad (a multiple of 8) outputs.
    void (*gemm)(const float* x, int xs, int np, int K, const float* w, int opad, const float* bias, int O,
                 float* out, int os, const float* res, int cb, bool relu);
    // Depthwise convolution of an H x W x C map with zero padding pt/pl before; w is
    // [kh * kw][cpad] and bias [cpad], zero beyond C; zeros holds at least W * C + 8 zeros.
    // Reads up to 7 floats past the map's end.
    void (*depthwise)(const float* in, int H, int W, int C, const float* w, const float* bias, int cpad, int kh,
                      int kw, int sh, int sw, int pt, int pl, float* out, int OH, int OW, const float* zeros,
                      bool relu);
    // out = a + b on the first cb of c channels (b holds cb per pixel), then the optional ReLU.
    // out may be a.
    void (*residual_add)(const float* a, const float* b, float* out, int pixels, int c, int cb, bool relu);
};

// True when the processor has AVX2 and FMA.
bool wide_kernels_available();
// The AVX2 and FMA kernels when wide is asked for and available, else the plain ones.
const Kernels& kernels(bool wide);

}  // namespace gizlova::blazeface
