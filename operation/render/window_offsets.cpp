// SPDX-License-Identifier: LGPL-3.0-or-later
// window_offsets.cpp: the vector forms of the window offsets of a run.
#include "render/window_offsets.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// This switch selects both the vector forms and their run-time choice; without it the plain loops
// at the end are built.
#define MV_X86_VECTORS 1
#endif

namespace mv {

namespace {

// The offset of the pixel at px of row r, one value at a time.
int32_t scalar_offset(const OffsetRow &r, double px) {
  const double u = (r.a * px + r.bpy) + r.e;
  const double v = (r.c * px + r.dpy) + r.f;
  // The offset counts pixels within the window, row by row. With wx0 = 10, wy0 = 4 and width = 8,
  // truncated u = 13 and v = 6 give 2 * 8 + 3 = 19.
  return (truncate_index(v) - r.wy0) * r.width + (truncate_index(u) - r.wx0);
}

}  // namespace

#if defined(MV_X86_VECTORS)

namespace {

void truncate_sse2(const double *u, int32_t n, int32_t *out) {
  int32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    // The conversion rounds toward zero and puts both results in the low two lanes; the shuffle
    // brings lane 1 down to where it can be extracted.
    const __m128i i = _mm_cvttpd_epi32(_mm_loadu_pd(u + k));
    out[k] = _mm_cvtsi128_si32(i);
    out[k + 1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
  }
  for (; k < n; ++k) out[k] = truncate_index(u[k]);
}

void offsets_sse2(const OffsetRow &r, int32_t n, int32_t *out) {
  const __m128d a = _mm_set1_pd(r.a), c = _mm_set1_pd(r.c), e = _mm_set1_pd(r.e);
  const __m128d f = _mm_set1_pd(r.f), bpy = _mm_set1_pd(r.bpy), dpy = _mm_set1_pd(r.dpy);
  const __m128d two = _mm_set1_pd(2.0);
  // The lanes hold neighbouring pixels and advance by 2 together. From 10.5 they run 10.5, 11.5,
  // then 12.5, 13.5, the same values the tail forms as px0 + k.
  __m128d px = _mm_setr_pd(r.px0, r.px0 + 1.0);
  int32_t k = 0;
  for (; k + 2 <= n; k += 2, px = _mm_add_pd(px, two)) {
    const __m128i iu = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(a, px), bpy), e));
    const __m128i iv = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c, px), dpy), f));
    // SSE2 has no packed 32-bit low multiply, so the row product is done on scalars. Only lanes 0
    // and 1 carry results.
    alignas(16) int32_t u[4], v[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(u), iu);
    _mm_store_si128(reinterpret_cast<__m128i *>(v), iv);
    out[k] = (v[0] - r.wy0) * r.width + (u[0] - r.wx0);
    out[k + 1] = (v[1] - r.wy0) * r.width + (u[1] - r.wx0);
  }
  // Pairs leave at most one pixel over, so a single test replaces a loop.
  if (k < n) out[k] = scalar_offset(r, r.px0 + double(k));
}

#if defined(MORVANE_FUNCTION_CLONES)

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// after the processor check in choose_forms.
__attribute__((target("avx2"))) void truncate_avx2(const double *u, int32_t n, int32_t *out) {
  int32_t k = 0;
  for (; k + 4 <= n; k += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm256_cvttpd_epi32(_mm256_loadu_pd(u + k)));
  for (; k < n; ++k) out[k] = truncate_index(u[k]);
}

__attribute__((target("avx2"))) void offsets_avx2(const OffsetRow &r, int32_t n, int32_t *out) {
  const __m256d a = _mm256_set1_pd(r.a), c = _mm256_set1_pd(r.c), e = _mm256_set1_pd(r.e);
  const __m256d f = _mm256_set1_pd(r.f), bpy = _mm256_set1_pd(r.bpy), dpy = _mm256_set1_pd(r.dpy);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m128i wx0 = _mm_set1_epi32(r.wx0), wy0 = _mm_set1_epi32(r.wy0);
  const __m128i width = _mm_set1_epi32(r.width);
  __m256d px = _mm256_setr_pd(r.px0, r.px0 + 1.0, r.px0 + 2.0, r.px0 + 3.0);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4, px = _mm256_add_pd(px, four)) {
    // Multiply and add stay separate, as in scalar_offset. A fused form rounds once instead of
    // twice and could truncate to a different pixel.
    const __m128i iu = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, px), bpy), e));
    const __m128i iv = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c, px), dpy), f));
    const __m128i off = _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(iv, wy0), width),
                                      _mm_sub_epi32(iu, wx0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), off);
  }
  // Up to three pixels remain after the groups of four.
  for (; k < n; ++k) out[k] = scalar_offset(r, r.px0 + double(k));
}

#endif

struct Forms {
  void (*truncate)(const double *, int32_t, int32_t *);
  void (*offsets)(const OffsetRow &, int32_t, int32_t *);
  bool avx2;
};

Forms choose_forms() {
#if defined(MORVANE_FUNCTION_CLONES)
  // The first call may come during static initialisation, when the processor data must be set up
  // before it is queried.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Forms{truncate_avx2, offsets_avx2, true};
#endif
  return Forms{truncate_sse2, offsets_sse2, false};
}

const Forms &forms() {
  // The choice is made once, on first use, so both operations and the avx2 flag stay consistent
  // for the whole run.
  static const Forms chosen = choose_forms();
  return chosen;
}

}  // namespace

void truncate_indices(const double *u, int32_t n, int32_t *out) { forms().truncate(u, n, out); }

void level0_offsets(const OffsetRow &r, int32_t n, int32_t *out) { forms().offsets(r, n, out); }

bool offsets_use_avx2() { return forms().avx2; }

#else  // no x86 vectors: the plain conversion, for coordinates in range

void truncate_indices(const double *u, int32_t n, int32_t *out) {
  for (int32_t k = 0; k < n; ++k) out[k] = truncate_index(u[k]);
}

void level0_offsets(const OffsetRow &r, int32_t n, int32_t *out) {
  for (int32_t k = 0; k < n; ++k) out[k] = scalar_offset(r, r.px0 + double(k));
}

bool offsets_use_avx2() { return false; }

#endif

}  // namespace mv
