#pragma once
// Groups of a drawing's contours: buckets by centroid (one group, bands or cells), their print
// order, the selection by group numbers and the group table. Pure functions over the contour
// records; contour points are never looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contours.h"
#include "core/geometry_types.h"

namespace murvane::groups {

struct GroupInfo {
    int index = 0;    // 1-based number once the groups are sorted
    std::string key;  // "all", or "(a, b)" for bands and cells
    std::vector<int> contour_indices;
    int count = 0;
    double width_mm = 0.0;
    double height_mm = 0.0;
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    double centroid_x = 0.0;  // area-weighted mean of the members' centroids
    double centroid_y = 0.0;
    double total_perimeter_mm = 0.0;
    double total_area_mm2 = 0.0;

    friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};

inline constexpr double DEFAULT_GROUP_SIZE_MM = 250.0;

// Modes "none", "rows", "columns", "grid", "auto" (compared exactly); numbered from the top
// group, left to right among equal heights. ValueError "Unknown group mode: <mode>", except for
// an empty record list, which always gives no groups.
std::vector<GroupInfo> build_contour_groups(const std::vector<contours::ContourInfo>& infos,
                                            std::string_view mode = "none",
                                            std::optional<double> group_size_mm = DEFAULT_GROUP_SIZE_MM);

// Orders "natural", "top-to-bottom", "bottom-to-top", "left-to-right", "right-to-left",
// "snake-rows", "snake-columns", "nearest"; ValueError "Unknown group order: <order>".
std::vector<GroupInfo> order_groups(const std::vector<GroupInfo>& groups, std::string_view order = "natural");

struct GroupSelection {
    Contours contours;                      // the picked groups' contours, flattened in print order
    std::vector<contours::ContourInfo> infos;
    std::vector<GroupInfo> groups;          // picked groups in print order
    std::vector<GroupInfo> groups_all;      // every group in numbering order
};

// `contours` and `infos` run in parallel. Group numbers refer to the numbering of all groups;
// an absent or empty text picks every group.
GroupSelection apply_group_selection(const Contours& contours, const std::vector<contours::ContourInfo>& infos,
                                     std::string_view group_mode = "none",
                                     std::optional<double> group_size_mm = DEFAULT_GROUP_SIZE_MM,
                                     std::optional<std::string_view> group_indices = std::nullopt,
                                     std::string_view group_order = "natural");

// Header, 86-character rule and one fixed-width row per group; no trailing line feed.
std::string format_group_table(const std::vector<GroupInfo>& groups);

namespace detail {

// The record of one bucket (members in member order); zeros for no members.
GroupInfo group_info(int group_index, std::string key, const std::vector<const contours::ContourInfo*>& members);
// "1-3,5,7-8"; longer than max_chars: cut to max_chars - 3 characters plus "...".
std::string format_indices(const std::vector<int>& indices, std::size_t max_chars = 60);

}  // namespace detail

}  // namespace murvane::groups
