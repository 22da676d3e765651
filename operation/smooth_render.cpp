/*
 * Draws a lattice through render_bands, handing over only the source's input and level.
 */
#include "tri_render.h"
namespace mv {
void render_bands_smooth(const SourceView &src, GeglBuffer *output, const GeglRectangle &roi,
                         const FormatInfo &fmt, const LatticeView &lattice) {
  render_bands(SourceView{src.input, src.level}, output, roi, fmt, lattice);
}
}
