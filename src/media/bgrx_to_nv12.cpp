#include "media/bgrx_to_nv12.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TCM_HAVE_AVX2_PATH 1
#endif

namespace tcm {

namespace {

// Weights in 1/32768, so a weighted sum of 8-bit values plus the offset fits in 32 bits and
// every weight fits in 16 (the AVX2 path multiplies 16-bit pairs).
constexpr int kShift = 15;
constexpr double kR = 0.2126, kB = 0.0722, kG = 1.0 - kR - kB;
constexpr double kLumaScale = 219.0 / 255.0, kChromaScale = 224.0 / 255.0;

constexpr int16_t weight(double w) {
  const double s = w * (1 << kShift);
  return static_cast<int16_t>(s < 0 ? s - 0.5 : s + 0.5);
}

// Per colour, in the pixel's byte order B, G, R.
struct Weights {
  int16_t b, g, r;
};
// The formatter takes "kLumaScale * kG" here for a pointer declaration.
// clang-format off
constexpr Weights kY{weight(kLumaScale * kB), weight(kLumaScale * kG), weight(kLumaScale * kR)};
// clang-format on
constexpr Weights kCb{weight(0.5 * kChromaScale), weight(-kG / (2 * (1 - kB)) * kChromaScale),
                      weight(-kR / (2 * (1 - kB)) * kChromaScale)};
constexpr Weights kCr{weight(-kB / (2 * (1 - kR)) * kChromaScale),
                      weight(-kG / (2 * (1 - kR)) * kChromaScale), weight(0.5 * kChromaScale)};
// The level added before rounding: 16 for luma, 128 for chroma.
constexpr int32_t kYOffset = (16 << kShift) + (1 << (kShift - 1));
constexpr int32_t kCOffset = (128 << kShift) + (1 << (kShift - 1));

inline uint8_t apply(const Weights& w, int32_t offset, const uint8_t* px) {
  const int32_t v = (w.b * px[0] + w.g * px[1] + w.r * px[2] + offset) >> kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void luma_row_scalar(const uint8_t* src, uint32_t from, uint32_t width, uint8_t* dst) {
  for (uint32_t x = from; x < width; ++x) dst[x] = apply(kY, kYOffset, src + size_t{x} * 4);
}

// `src` is the block's bottom row; sample i is read from pixel 2i+1.
void chroma_row_scalar(const uint8_t* src, uint32_t from, uint32_t samples, uint8_t* dst) {
  for (uint32_t i = from; i < samples; ++i) {
    const uint8_t* px = src + (size_t{i} * 2 + 1) * 4;
    dst[2 * i] = apply(kCb, kCOffset, px);
    dst[2 * i + 1] = apply(kCr, kCOffset, px);
  }
}

#ifdef TCM_HAVE_AVX2_PATH

#define TCM_AVX2 __attribute__((target("avx2")))

// Weights for two pixels of 16-bit B, G, R, X: pairs (B, G) and (R, X).
TCM_AVX2 inline __m256i pair_weights(const Weights& w) {
  const int32_t bg = static_cast<uint16_t>(w.b) | (static_cast<int32_t>(w.g) << 16);
  const int32_t r0 = static_cast<uint16_t>(w.r);
  return _mm256_setr_epi32(bg, r0, bg, r0, bg, r0, bg, r0);
}

// Eight pixels to eight 32-bit weighted sums with the offset, shifted down. The sums keep the
// pixels' order within each 128-bit half when `px` is unpacked as below.
TCM_AVX2 inline __m256i weigh8(__m256i px, __m256i w, __m256i offset) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), w);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), w);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), offset), kShift);
}

// Packing within 128-bit halves leaves 4-byte groups in the order 0 2 4 6 1 3 5 7.
TCM_AVX2 inline __m256i restore_order(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

TCM_AVX2 uint32_t luma_row_avx2(const uint8_t* src, uint32_t width, uint8_t* dst) {
  const __m256i w = pair_weights(kY);
  const __m256i offset = _mm256_set1_epi32(kYOffset);
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i* p = reinterpret_cast<const __m256i*>(src + size_t{x} * 4);
    const __m256i a = weigh8(_mm256_loadu_si256(p), w, offset);
    const __m256i b = weigh8(_mm256_loadu_si256(p + 1), w, offset);
    const __m256i c = weigh8(_mm256_loadu_si256(p + 2), w, offset);
    const __m256i d = weigh8(_mm256_loadu_si256(p + 3), w, offset);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), restore_order(bytes));
  }
  return x;
}

// Sixteen samples from 32 pixels; each 32-bit lane of the result is Cb | Cr << 16.
TCM_AVX2 inline __m256i chroma8(const __m256i* p, __m256i wb, __m256i wr, __m256i offset) {
  // Pixels 1 3 9 11 | 5 7 13 15 of the sixteen.
  const __m256i odd = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_loadu_si256(p)),
                        _mm256_castsi256_ps(_mm256_loadu_si256(p + 1)), _MM_SHUFFLE(3, 1, 3, 1)));
  const __m256i cb = weigh8(odd, wb, offset);
  const __m256i cr = weigh8(odd, wr, offset);
  return _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
}

TCM_AVX2 uint32_t chroma_row_avx2(const uint8_t* src, uint32_t samples, uint8_t* dst) {
  const __m256i wb = pair_weights(kCb);
  const __m256i wr = pair_weights(kCr);
  const __m256i offset = _mm256_set1_epi32(kCOffset);
  uint32_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m256i* p = reinterpret_cast<const __m256i*>(src + size_t{i} * 8);
    const __m256i a = chroma8(p, wb, wr, offset);
    const __m256i b = chroma8(p + 2, wb, wr, offset);
    // a: samples 0 1 4 5 | 2 3 6 7, b the same for 8-15; packing gives 4-byte groups (two
    // samples) 0 4 1 5 | 2 6 3 7, as for luma.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t{i} * 2),
                        restore_order(_mm256_packus_epi16(a, b)));
  }
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

void bgrx_to_nv12(const uint8_t* bgrx, size_t bytes_per_row, uint32_t width, uint32_t height,
                  uint8_t* luma, uint8_t* chroma) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = bgrx + y * bytes_per_row;
    uint8_t* dst = luma + size_t{y} * width;
    uint32_t done = 0;
#ifdef TCM_HAVE_AVX2_PATH
    if (has_avx2()) done = luma_row_avx2(src, width, dst);
#endif
    luma_row_scalar(src, done, width, dst);
    if (y % 2 == 0) continue;
    const uint32_t samples = width / 2;
    uint8_t* cdst = chroma + size_t{y / 2} * width;
    done = 0;
#ifdef TCM_HAVE_AVX2_PATH
    if (has_avx2()) done = chroma_row_avx2(src, samples, cdst);
#endif
    chroma_row_scalar(src, done, samples, cdst);
  }
}

}  // namespace tcm
