#pragma once
// Rectangle placement on the bed: candidate centres, clearance, free placement search, the
// rectangular fallback's candidate positions, rotation origins and the arrangement summary line.
// Pure functions of the bed extents and the taken rectangles, so the window's placement unit and
// the tests share them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvane::placement_search {

// Bed extents in the scene's order (xmin, xmax, ymin, ymax).
struct BedExtents {
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
};

// Placement rectangle (left, bottom, right, top) = (xmin, ymin, xmax, ymax).
struct Rect {
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;
    double top = 0.0;
    bool operator==(const Rect&) const = default;
};

struct Centre {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Centre&) const = default;
};

struct FreePlacement {
    double center_x = 0.0;
    double center_y = 0.0;
    Rect rect;
};

inline constexpr double kTolerance = 0.000001;

Rect placement_rect(double center_x, double center_y, double width, double height);

// Clear of every other rectangle by at least the gap along x or along y (equal counts as clear).
bool rect_has_clearance(const Rect& rect, const std::vector<Rect>& occupied, double gap);

// Grid of centres at which a width x height rectangle stands on the bed, ordered by mode.
std::vector<Centre> bed_candidate_centers(const BedExtents& bed, double width, double height, double gap,
                                                                                    std::string_view mode);

// Best free centre on the bed, else a slot in columns beside the bed's right edge.
FreePlacement find_free_placement(const BedExtents& bed, double width, double height, double gap,
                                                                    std::string_view mode, const std::vector<Rect>& occupied);

// Positions (best first) of the rectangular fallback for one rectangle; gap must already be >= 0
// and mode already defaulted.
std::vector<Rect> fallback_candidates(const BedExtents& bed, double gap, std::string_view mode, double width,
                                                                            double height, const std::vector<Rect>& occupied);

// What the rotation origin of a model is computed from.
struct OriginInput {
    std::vector<double> mesh_bounds;                // six values or empty
    std::vector<double> bounds;                     // four values or empty
    std::optional<std::vector<double>> display_bounds;  // xmin, ymin, xmax, ymax
    double offset_x = 0.0;
    double offset_y = 0.0;
    double user_move_x = 0.0;
    double user_move_y = 0.0;
};

Centre model_rotation_origin_xy(const OriginInput& model);

struct ArrangementSummary {
    double occupancy_percent = 0.0;
    long long inside_count = 0;
    long long total_count = 0;
    double estimated_travel_mm = 0.0;
};

// Fills the summary text ({percent:.1f}, {inside}, {total}, {travel:.0f}).
std::string fill_placement_summary(std::string_view text, const ArrangementSummary& summary);

}  // namespace murvane::placement_search
