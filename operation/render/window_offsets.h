/* SPDX-License-Identifier: LGPL-3.0-or-later */
// window_offsets.h: the nearest source pixels of a run of pixel centres
// along a row, as offsets into a window, several centres at a time.
//
// At level 0 the nearest pixel of a coordinate is the coordinate truncated
// towards zero, as one cvttsd2si instruction does it: NaN and values beyond
// the int32 range give INT32_MIN. The vector forms truncate with cvttpd2dq,
// which gives the same for every input, and form every coordinate as the
// scalar renderer does, (a * px + b * py) + e, each step rounded on its own.
// An AVX2 form is chosen at run time where the processor has it (unless the
// build leaves function variants out); the SSE2 form otherwise.
#ifndef MV_WINDOW_OFFSETS_H
#define MV_WINDOW_OFFSETS_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace mv {

// One coordinate truncated towards zero, INT32_MIN when out of range.
inline int32_t truncate_index(double u) {
#if defined(__x86_64__) || defined(__i386__)
  return _mm_cvttsd_si32(_mm_set_sd(u));
#else
  return u == u && u > -2147483649.0 && u < 2147483648.0 ? int32_t(u) : INT32_MIN;
#endif
}

// The same for n coordinates, through the vector forms.
void truncate_indices(const double *u, int32_t n, int32_t *out);

// A row of a triangle's map and the window it reads: centre k of the run
// lies at px0 + k, and maps to u = (a * px + bpy) + e, v = (c * px + dpy) + f.
struct OffsetRow {
  double a, c, e, f, bpy, dpy, px0;
  int32_t wx0, wy0, width;  // the window's origin and width
};

// out[k] = (trunc(v_k) - wy0) * width + (trunc(u_k) - wx0) for k < n. Every
// centre must lie in the window, whose area fits an int32.
void level0_offsets(const OffsetRow &r, int32_t n, int32_t *out);

// Whether the vector forms in use are the AVX2 ones.
bool offsets_use_avx2();

}  // namespace mv

#endif  // MV_WINDOW_OFFSETS_H
