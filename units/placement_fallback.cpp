// The rectangular arrangement: every model placed by the bounds the scene computes for it, never
// by a predicted rectangle.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "units/placement_controller.h"

namespace murvane::main {

namespace ps = placement_search;

namespace {

using Score = std::tuple<double, double, double>;

// Packs models greedily, largest bounding box first, by writing a trial state into the scene and
// reading the resulting bounds back. Each model is tried unturned and, if allowed, turned by 90
// degrees; the better score is applied and checked against the rectangles already taken. A model
// that finds no place is lined up to the right of the bed. Every placed rectangle joins a shared
// list that later models avoid, so the order of placing shapes the result.
ps::Rect to_rect(const scene::XYBounds& b) { return {b.xmin, b.ymin, b.xmax, b.ymax}; }

// Angle and shift are relative to the model's starting state. Scores compare element by element
// and the lowest wins.
struct Trial {
    Score score;
    double angle = 0.0;
    double dx = 0.0;
    double dy = 0.0;
};

// Good for one run() only: taken rectangles, centres and totals build up in members and are not
// reset. Scene and request are held by reference and must outlive it.
class FallbackRun {
public:
    FallbackRun(FallbackScene& scene, const FallbackRequest& request)
        : scene_(scene), request_(request), gap_(std::max(0.0, request.distance)),
          mode_(request.mode.empty() ? "center" : request.mode), bed_(request.bed),
          usable_(head_clear_bed(request.bed, request.head)) {}

    ps::Rect expanded(const ps::Rect& r) const {
        if (!request_.sequential) return r;
        const auto e = request_.head.expanded_bounds(std::array<double, 4>{r.left, r.bottom, r.right, r.top});
        return {e[0], e[1], e[2], e[3]};
    }

    // On the bed means within reach of the head without its envelope leaving the bed.
    bool inside(const ps::Rect& r) const {
        return r.left >= usable_.xmin - ps::kTolerance && r.bottom >= usable_.ymin - ps::kTolerance &&
               r.right <= usable_.xmax + ps::kTolerance && r.top <= usable_.ymax + ps::kTolerance;
    }

    // Where candidate rectangles go: in sequential mode they carry the envelope themselves and
    // fill the whole bed; otherwise the bare model keeps off the edges.
    const scene::BedExtents& area() const { return request_.sequential ? bed_ : usable_; }

    std::vector<ps::Rect> candidates(double width, double height) const {
        const scene::BedExtents& a = area();
        // A head wider than the bed leaves the minimum above the maximum. Returning no candidates
        // sends the model beside the bed.
        if (!(a.xmax >= a.xmin) || !(a.ymax >= a.ymin)) return {};
        return ps::fallback_candidates({a.xmin, a.xmax, a.ymin, a.ymax}, gap_, mode_, width, height, occupied_);
    }

    ps::Rect beside_bed(double width, double height) const {
        double left = bed_.xmax + gap_;
        // With the bed ending at 200, a gap of 5 and a parked rectangle ending at 230, the next
        // one starts at 235, so parked models form a row.
        for (const ps::Rect& r : occupied_) left = std::max(left, r.right + gap_);
        return {left, bed_.ymin, left + width, bed_.ymin + height};
    }

    ps::Rect bounds_or_unit(const std::string& path) {
        const auto b = scene_.display_bounds(path);
        return b ? to_rect(*b) : ps::Rect{0, 0, 1, 1};
    }

    // Bounds thinner than 1 count as 1, so neither the candidate search nor the area sort gets a
    // zero size.
    static double width_of(const ps::Rect& r) { return std::max(1.0, r.right - r.left); }
    static double height_of(const ps::Rect& r) { return std::max(1.0, r.top - r.bottom); }

    // Leaves the trial state applied, so the caller has to write a state afterwards. Returns
    // nothing when the model has no bounds or no candidate is found.
    std::optional<Trial> try_angle(const std::string& path, const scene::ModelPlacementState& start,
                                   double angle) {
        scene::ModelPlacementState trial = start;
        trial.rotate_z = start.rotate_z + angle;
        scene_.apply_model_state(path, trial);
        const auto bounds = scene_.display_bounds(path);
        if (!bounds) return std::nullopt;
        const ps::Rect c = expanded(to_rect(*bounds));
        const auto found = candidates(width_of(c), height_of(c));
        if (found.empty()) return std::nullopt;
        const ps::Rect& t = found.front();
        Trial out;
        out.angle = angle;
        // The shift runs between lower left corners: bounds starting at 10 and a target at 50 give
        // 40, later added to the starting move_x.
        out.dx = t.left - c.left;
        out.dy = t.bottom - c.bottom;
        if (mode_ == "center") {
            // Squared distance from the area's centre is enough for ranking: offsets of -10 and 20
            // score 500. Equal distances go to the smaller angle.
            const double cx = (t.left + t.right) * 0.5 - (area().xmin + area().xmax) * 0.5;
            const double cy = (t.bottom + t.top) * 0.5 - (area().ymin + area().ymax) * 0.5;
            out.score = {cx * cx + cy * cy, angle, 0.0};
        } else if (mode_ == "print_order") {
            out.score = {t.left, t.bottom, angle};
        } else {
            out.score = {t.bottom, t.left, angle};
        }
        return out;
    }

    void place(const std::string& path) {
        const auto start = scene_.model_state(path);
        if (!start) return;
        std::optional<Trial> best;
        std::vector<double> angles{0.0};
        if (request_.auto_rotate) angles.push_back(90.0);
        for (double angle : angles) {
            const auto trial = try_angle(path, *start, angle);
            if (trial && (!best || trial->score < best->score)) best = trial;
        }
        // The last trial may have left the model turned by 90 degrees. The place beside the bed
        // uses angle 0, so the bounds read for it must be those of the starting state.
        scene_.apply_model_state(path, *start);
        if (!best) {
            const ps::Rect c = expanded(bounds_or_unit(path));
            const ps::Rect t = beside_bed(width_of(c), height_of(c));
            best = Trial{{}, 0.0, t.left - c.left, t.bottom - c.bottom};
        }

        scene::ModelPlacementState final_state = *start;
        final_state.rotate_z = start->rotate_z + best->angle;
        final_state.move_x = start->move_x + best->dx;
        final_state.move_y = start->move_y + best->dy;
        scene_.apply_model_state(path, final_state);
        ps::Rect a = bounds_or_unit(path);
        ps::Rect ac = expanded(a);
        if (!ps::rect_has_clearance(ac, occupied_, gap_)) {
            // The bounds read back collide: one correction, accepted without another test.
            const auto found = candidates(width_of(ac), height_of(ac));
            const ps::Rect t = found.empty() ? beside_bed(width_of(ac), height_of(ac)) : found.front();
            // Added to the move already applied, because ac was measured with that move in effect.
            final_state.move_x += t.left - ac.left;
            final_state.move_y += t.bottom - ac.bottom;
            scene_.apply_model_state(path, final_state);
            if (const auto again = scene_.display_bounds(path)) a = to_rect(*again);
            ac = expanded(a);
        }
        // The expanded rectangle is stored, so in sequential mode later models keep off the head
        // envelope too; the centre and the on-bed test use the bare bounds.
        occupied_.push_back(ac);
        centres_[path] = {(a.left + a.right) * 0.5, (a.bottom + a.top) * 0.5};
        if (inside(a)) {
            inside_paths_.push_back(path);
            ++inside_count_;
            inside_area_ += std::max(0.0, a.right - a.left) * std::max(0.0, a.top - a.bottom);
        }
    }

    FallbackOutcome run() {
        FallbackOutcome out;
        // Must come before the first trial writes a state, as the rollback below restores from it.
        for (const std::string& path : request_.paths) out.before.emplace_back(path, scene_.model_state(path));

        std::vector<std::pair<double, std::string>> order;
        for (const std::string& path : request_.paths) {
            const ps::Rect b = bounds_or_unit(path);
            // The negated area makes an ascending sort put large models first: 30 by 20 gives -600
            // and precedes 10 by 10 with -100. Equal areas keep the request's order.
            order.emplace_back(-(width_of(b) * height_of(b)), path);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        try {
            for (const auto& [key, path] : order) place(path);
        } catch (...) {
            // A half-done arrangement would leave models moved with no undo step: put them back.
            for (const auto& [path, state] : out.before) {
                if (state) scene_.apply_model_state(path, *state);
            }
            throw;
        }

        // The floor of 1 avoids dividing by zero. Two 50 by 40 models on a 200 by 200 bed give 10
        // percent.
        const double bed_area = std::max(1.0, (bed_.xmax - bed_.xmin) * (bed_.ymax - bed_.ymin));
        // Models parked beside the bed have centres too, so reaching them is part of the travel.
        auto [route, travel] = nearest_neighbour_route(centres_, {bed_.xmin, bed_.ymin});
        out.route = std::move(route);
        out.summary.occupancy_percent = std::min(100.0, inside_area_ / bed_area * 100.0);
        out.summary.inside_count = inside_count_;
        out.summary.total_count = static_cast<long long>(request_.paths.size());
        out.summary.estimated_travel_mm = centres_.empty() ? 0.0 : travel;
        out.inside_paths = inside_paths_;
        return out;
    }

private:
    FallbackScene& scene_;
    const FallbackRequest& request_;
    double gap_;
    std::string mode_;
    scene::BedExtents bed_;
    scene::BedExtents usable_;
    std::vector<ps::Rect> occupied_;
    std::map<std::string, ps::Centre> centres_;
    long long inside_count_ = 0;
    std::vector<std::string> inside_paths_;
    double inside_area_ = 0.0;
};

}  // namespace

// Greedy, with no return to the start: from (0, 0), centres (3, 4) and (3, 10) are visited in that
// order for 5 + 6 = 11.
std::pair<std::vector<std::string>, double> nearest_neighbour_route(const std::map<std::string, ps::Centre>& centres,
                                                                    ps::Centre start) {
    std::map<std::string, ps::Centre> remaining = centres;
    std::vector<std::string> route;
    double travel = 0.0;
    ps::Centre at = start;
    while (!remaining.empty()) {
        auto best = remaining.end();
        double best_distance = std::numeric_limits<double>::infinity();
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            const double d = std::hypot(it->second.x - at.x, it->second.y - at.y);
            // The map runs in path order and the strict comparison keeps the earlier entry, which
            // settles ties. The end() test forces a pick even if no distance is below infinity, so
            // erase gets a valid iterator.
            if (best == remaining.end() || d < best_distance) {
                best = it;
                best_distance = d;
            }
        }
        travel += best_distance;
        route.push_back(best->first);
        at = best->second;
        remaining.erase(best);
    }
    return {route, travel};
}

// A bed from 0 to 200 with reach 20 left, 30 right and a gap of 5 leaves 25 to 165; a bed only 50
// wide would give 25 to 15, which is empty.
scene::BedExtents head_clear_bed(const scene::BedExtents& bed, const print_sequence::HeadClearance& head) {
    return {bed.xmin + head.left + head.safety_gap, bed.xmax - head.right - head.safety_gap,
            bed.ymin + head.front + head.safety_gap, bed.ymax - head.back - head.safety_gap};
}

FallbackOutcome run_rectangular_fallback(FallbackScene& scene, const FallbackRequest& request) {
    return FallbackRun(scene, request).run();
}

}  // namespace murvane::main
