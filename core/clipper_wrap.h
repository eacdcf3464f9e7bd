#pragma once
// The one façade over Clipper: millimetre points to integer paths and back. Coordinates are
// scaled and rounded to the nearest integer with ties to even; non-finite values are refused
// before any conversion.
#include <string>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "core/errors.h"
#include "core/geometry_types.h"

namespace murvane::clipper_wrap {

using ClipperLib::Path;
using ClipperLib::Paths;

// ValueError "cannot convert float NaN to integer" / OverflowError for infinities or
// coordinates beyond Clipper's range.
ClipperLib::cInt to_int(double value, double scale);
Path to_path(const std::vector<Point2>& points, double scale);
std::vector<Point2> from_path(const Path& path, double scale);

// SimplifyPolygon's result, reached faster where it can be: the library's strictly-simple mode
// compares every point of an output ring with every other one to split rings that touch
// themselves. A ring that already is simple (checked exactly, in integers) cannot give such a
// ring, so its union runs without that mode; every other ring goes the library's own way.
void simplify_polygon(const Path& in_poly, Paths& out_polys, ClipperLib::PolyFillType fill_type);

// Text of a Clipper exception (clipperException derives from std::exception).
std::string error_text(const std::exception& exc);

}  // namespace murvane::clipper_wrap
