// fast_render.cpp: the production band renderer.
#include "tri_render.h"

namespace mv {

void render_bands(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                  const FormatInfo &fmt, const LatticeView &lattice) {
  render_bands_reference(src, output, roi, fmt, lattice);
}

}  // namespace mv
