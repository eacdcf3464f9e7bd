#pragma once
// The mesh passport as the placement dock shows it: count texts, the size row, the notices and
// the position warnings of a placed model against the bed and the working height.
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "core/mesh_diagnostics.h"

namespace murvane::scene {
class SceneState;
}

namespace murvane::main {

// A count with digits grouped in threes by spaces ("1 234 567", "-1 234"), "≈ " in front when
// approximate; no value reads as "not run for a large model".
QString diagnostic_value(const QString& lang, std::optional<long long> value, bool approximate = false);
QString diagnostic_genus_value(const QString& lang, const mesh_diagnostics::MeshDiagnosticReport& report);
// The extents after the model's own scale factors (rotation and mirroring ignored); the
// passport's unscaled extents when the scene has no model under the path.
std::array<double, 3> diagnostic_display_dimensions(const scene::SceneState& scene, const QString& path,
                                                    const mesh_diagnostics::MeshDiagnosticReport& report);
// The panel's rich text: seventeen rows, the notices or the green line, the reduced-analysis note.
QString format_mesh_diagnostic_html(const QString& lang, const scene::SceneState& scene, const QString& path,
                                    const mesh_diagnostics::MeshDiagnosticReport& report);
// Below or above the bed, beyond X or Y, above the working height: up to four texts in order.
QStringList mesh_position_warnings(const QString& lang, const scene::SceneState& scene, const QString& path);

// A path the panel analyses: ".stl" or ".obj" in any case.
bool is_mesh_path(const QString& path);

}  // namespace murvane::main
