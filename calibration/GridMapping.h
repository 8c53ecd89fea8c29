#pragma once

/// A regular grid: point (col, row) lies at (originX + col stepX, originY + row stepY). Used for
/// output it is the affine normalisation (value - origin) / step.
struct GridMapping {
  float originX = 0;
  float originY = 0;
  float stepX = 0;
  float stepY = 0;
};

/// The grid of nx by ny cell centres over the rectangle rect = {x0, y0, x1, y1}: origin at the
/// first cell centre; steps are the cell steps, or with `wholeSpan` the whole spans x1 - x0 and
/// y1 - y0 (normalising by such a mapping sends the first cell centre to 0 and divides by the
/// span). nx or ny of 0 divides by zero.
void MakeGridMapping(GridMapping& out, const float rect[4], int nx, int ny, bool wholeSpan);
/// The same; does nothing when `out` is null.
void MakeGridMapping(GridMapping* out, const float rect[4], int nx, int ny, bool wholeSpan);
