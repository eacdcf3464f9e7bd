/*
 * Turns a mesh report and the scene's placement of the same model into panel text. The HTML
 * builder sends the counts through one formatter, takes the model's scale from the scene for the
 * size row, and joins the report's three notice lists. The position check stands apart: it reads
 * the scene alone and returns texts, which reach the HTML once a caller has put them into the
 * report's position warnings. No state is kept here, so the text is as fresh as the report and
 * scene passed in.
 */
#include "units/mesh_diagnostic_panel.h"

#include <cmath>
#include <string>

#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "scene/scene_state.h"

namespace murvane::main {

namespace {

using i18n::t;
using mesh_diagnostics::MeshDiagnosticReport;

// Matches the exact path and skips null entries. The pointer is borrowed from the scene and lasts
// no longer than the scene keeps that model; null means no model under the path.
const scene::SceneModel* find_model(const scene::SceneState& scene, const QString& path) {
    const std::string key = qt_text::to_std(path);
    for (const auto& model : scene.models)
        if (model && model->path == key) return model.get();
    return nullptr;
}

}  // namespace

bool is_mesh_path(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".stl")) || lower.endsWith(QLatin1String(".obj"));
}

QString diagnostic_value(const QString& lang, std::optional<long long> value, bool approximate) {
    if (!value) return t(lang, QStringLiteral("diag_not_run_large"));
    QString text = qt_text::grouped_count(*value);
    // The sign is added after the test for a missing value, so a sampled check without a count
    // still reads as not run.
    if (approximate) text.prepend(QStringLiteral("≈ "));
    return text;
}

QString diagnostic_genus_value(const QString& lang, const MeshDiagnosticReport& report) {
    // A stored estimate wins over every test below; the rest only explains why there is none.
    if (report.estimated_genus) return diagnostic_value(lang, report.estimated_genus);
    if (!report.topology_exact) return t(lang, QStringLiteral("diag_not_run_large"));
    // The first condition of a genus that fails names the reason; an odd or empty count gets none.
    if (report.open_edges.value_or(0) > 0) return t(lang, QStringLiteral("diag_not_applicable"));
    // Reached only with no open edges counted: a mesh with 3 open and 2 non-manifold edges reads
    // as not applicable, not as non-manifold.
    if (report.non_manifold_edges.value_or(0) > 0) return t(lang, QStringLiteral("diag_genus_non_manifold"));
    if (report.inconsistent_edges.value_or(0) > 0) return t(lang, QStringLiteral("diag_genus_inconsistent"));
    return t(lang, QStringLiteral("diag_genus_undefined"));
}

std::array<double, 3> diagnostic_display_dimensions(const scene::SceneState& scene, const QString& path,
                                                    const MeshDiagnosticReport& report) {
    const scene::SceneModel* model = find_model(scene, path);
    if (!model) return {report.size_x, report.size_y, report.size_z};
    // Absolute factors keep a negative scale from giving a negative size: 20 at factor -1.5 shows
    // as 30.
    const double sx = std::abs(model->user_scale_x);
    const double sy = std::abs(model->user_scale_y);
    const double sz = std::abs(model->user_scale_z);
    // The scene's bounds come before the report's sizes, which serve a model without bounds. A
    // span from -5 to 15 at scale 2 gives 40.
    if (const auto& b = model->mesh_bounds)
        return {std::abs(b->xmax - b->xmin) * sx, std::abs(b->ymax - b->ymin) * sy, std::abs(b->zmax - b->zmin) * sz};
    return {report.size_x * sx, report.size_y * sy, report.size_z * sz};
}

QString format_mesh_diagnostic_html(const QString& lang, const scene::SceneState& scene, const QString& path,
                                    const MeshDiagnosticReport& report) {
    const auto [dx, dy, dz] = diagnostic_display_dimensions(scene, path, report);
    const QString size = qt_text::fixed(dx, 2) + QStringLiteral(" × ") + qt_text::fixed(dy, 2) + QStringLiteral(" × ") +
                         qt_text::fixed(dz, 2) + QLatin1Char(' ') + t(lang, QStringLiteral("unit_mm"));
    // The array order is the order on screen. The left strings are translation keys, looked up in
    // the loop below.
    const std::pair<const char*, QString> rows[] = {
        {"diag_polygons", diagnostic_value(lang, report.polygon_count)},
        {"diag_vertices", diagnostic_value(lang, report.vertex_count)},
        {"diag_size", size},
        {"diag_topology_status", t(lang, qt_text::from_std("diag_status_" + report.topology_status()))},
        {"diag_components", diagnostic_value(lang, report.component_count)},
        {"diag_closed_shells", diagnostic_value(lang, report.closed_shell_count)},
        {"diag_boundary_loops", diagnostic_value(lang, report.boundary_loop_count)},
        {"diag_euler", diagnostic_value(lang, report.euler_characteristic)},
        {"diag_genus", diagnostic_genus_value(lang, report)},
        {"diag_open_edges", diagnostic_value(lang, report.open_edges)},
        {"diag_non_manifold", diagnostic_value(lang, report.non_manifold_edges)},
        {"diag_inverted_normals", diagnostic_value(lang, report.inconsistent_edges)},
        {"diag_inside_out", diagnostic_value(lang, report.inside_out_shells)},
        {"diag_degenerate", diagnostic_value(lang, report.degenerate_faces)},
        {"diag_tiny_components", diagnostic_value(lang, report.tiny_components)},
        {"diag_self_intersections", diagnostic_value(lang, report.potential_self_intersections, report.intersection_sampled)},
        {"diag_zero_volume", t(lang, report.zero_volume ? QStringLiteral("yes") : QStringLiteral("no"))},
    };
    QString html;
    for (const auto& [key, value] : rows)
        html += QStringLiteral("<b>") + t(lang, QString::fromLatin1(key)) + QStringLiteral(":</b> ") + value + QStringLiteral("<br>");
    // Errors come first, then warnings, then position warnings. One text in any of the lists is
    // enough to replace the green line with the bullets.
    QStringList notices;
    for (const auto* list : {&report.errors, &report.warnings, &report.position_warnings})
        for (const std::string& text : *list) notices << i18n::runtime_text(lang, qt_text::from_std(text));
    if (!notices.isEmpty()) {
        QStringList bullets;
        for (const QString& notice : notices) bullets << QStringLiteral("• ") + notice;
        html += QStringLiteral("<br><b>") + t(lang, QStringLiteral("diag_warnings")) + QStringLiteral(":</b><br>") +
                bullets.join(QStringLiteral("<br>"));
    } else {
        html += QStringLiteral("<br><span style='color:#2f8f46'><b>") + t(lang, QStringLiteral("diag_no_repair")) +
                QStringLiteral("</b></span>");
    }
    // Independent of the branch above: a reduced analysis gets its note after the bullets and
    // after the green line alike.
    if (!report.topology_exact)
        html += QStringLiteral("<br><br><i>") + t(lang, QStringLiteral("diag_large_note")) + QStringLiteral("</i>");
    return html;
}

QStringList mesh_position_warnings(const QString& lang, const scene::SceneState& scene, const QString& path) {
    const scene::SceneModel* model = find_model(scene, path);
    if (!model) return {};
    const std::string kind = pynum::lower_ascii(model->kind.value_or(std::string()));
    // Other kinds, and a model with no kind, get no texts, so an empty list does not prove that a
    // model lies on the bed.
    if (kind != "stl" && kind != "obj") return {};
    const std::optional<scene::Box3> bounds = scene.model_world_bounds_3d(*model);
    if (!bounds) return {};
    const scene::BedExtents bed = scene.bed_extents();
    const double height = scene.table_size[2];
    QStringList out;
    // Small offsets stay silent: a lowest point of 0.03 gives no text, 0.06 counts as above the
    // bed. The two cases exclude each other.
    if (bounds->zmin < -0.00001)
        out << qt_text::fill(t(lang, QStringLiteral("diag_below_bed")), {{"value", bounds->zmin}});
    else if (bounds->zmin > 0.05)
        out << qt_text::fill(t(lang, QStringLiteral("diag_above_bed")), {{"value", bounds->zmin}});
    // Touching the bed edge exactly passes, as there is no tolerance here. The text names both
    // ends even when one of them is inside.
    if (bounds->xmin < bed.xmin || bounds->xmax > bed.xmax)
        out << qt_text::fill(t(lang, QStringLiteral("diag_out_x")), {{"min", bounds->xmin}, {"max", bounds->xmax}});
    if (bounds->ymin < bed.ymin || bounds->ymax > bed.ymax)
        out << qt_text::fill(t(lang, QStringLiteral("diag_out_y")), {{"min", bounds->ymin}, {"max", bounds->ymax}});
    if (bounds->zmax > height)
        out << qt_text::fill(t(lang, QStringLiteral("diag_out_z")), {{"value", bounds->zmax}, {"limit", height}});
    return out;
}

}  // namespace murvane::main
