// The mesh analysis report of the bridge: model passports and height-wise topology in one
// Russian text, built in the calling thread.
#include <algorithm>

#include "core/geometry_backend.h"
#include "core/layer_topology.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_slicer.h"
#include "core/mesh_toolpath.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"
#include "engine/slicer_adapter_analysis.h"

namespace murvane::slicer_adapter {
namespace fs = std::filesystem;

namespace {

// This one limit serves two separate lists, the overhang map and the event list, so a model adds
// at most 30 lines of each kind.
constexpr std::size_t kListedLines = 30;

std::string grouped(long long n) { return pynum::format(static_cast<std::int64_t>(n), ","); }
std::string plain(long long n) { return pynum::str(static_cast<std::int64_t>(n)); }
// An empty optional prints the placeholder, while a determined 0 prints "0", so the reader can
// tell a model without open edges from one whose edges were not counted.
std::string or_unknown(const std::optional<long long>& value, const char* unknown = "не определено") {
    return value ? plain(*value) : std::string(unknown);
}

// A code outside these four is returned as it came, so it shows up untranslated in the report.
// category_text keeps the same rule.
std::string status_text(const std::string& status) {
    if (status == "printable") return "пригодна к нарезке";
    if (status == "partial") return "анализ выполнен частично";
    if (status == "repair_required") return "требуется исправление";
    if (status == "critical") return "критическая ошибка";
    return status;
}

std::string category_text(const std::string& category) {
    if (category == "safe") return "безопасный";
    if (category == "transition") return "переходный";
    if (category == "adaptive") return "адаптивный";
    if (category == "critical") return "критический";
    return category;
}

}  // namespace

std::vector<std::string> detail::mesh_analysis_model_lines(const std::string& file_name, std::size_t vertex_count,
                                                           std::size_t face_count,
                                                           const mesh_diagnostics::MeshDiagnosticReport& passport,
                                                           const layer_topology::LayerTopologyReport& layers,
                                                           double layer_height) {
    using layer_topology::LayerTopologySnapshot;
    // These are pointers into layers.layers, not copies; they hold because the report is const
    // here and outlives the call. Safe layers, and those of an unlisted category, enter neither
    // list and so stay out of both the counts and the map.
    std::vector<const LayerTopologySnapshot*> adaptive;
    std::vector<const LayerTopologySnapshot*> critical;
    for (const auto& layer : layers.layers) {
        if (layer.overhang_category == "transition" || layer.overhang_category == "adaptive") adaptive.push_back(&layer);
        else if (layer.overhang_category == "critical") critical.push_back(&layer);
    }
    std::vector<std::string> lines{
        "",
        "Модель: " + file_name,
        "Вершин: " + grouped(static_cast<long long>(vertex_count)) + "; полигонов: " +
            grouped(static_cast<long long>(face_count)),
        "ТОПОЛОГИЧЕСКИЙ ПАСПОРТ",
        "Статус: " + status_text(passport.topology_status()),
        "Связных компонентов: " + or_unknown(passport.component_count),
        "Замкнутых оболочек: " + or_unknown(passport.closed_shell_count),
        "Открытых границ: " + or_unknown(passport.boundary_loop_count),
        "Открытых рёбер: " + or_unknown(passport.open_edges),
        "Неманифолдных рёбер: " + or_unknown(passport.non_manifold_edges),
        "Вырожденных элементов: " + plain(passport.degenerate_faces),
        "Потенциальных самопересечений: " + or_unknown(passport.potential_self_intersections),
        "Эйлерова характеристика: " + or_unknown(passport.euler_characteristic),
        "Предполагаемый род: " + or_unknown(passport.estimated_genus, "не определяется"),
        "АНАЛИЗ ПО ВЫСОТЕ",
        "Проанализировано слоёв: " + plain(static_cast<long long>(layers.layers.size())),
        "Топологических событий: " + plain(static_cast<long long>(layers.events.size())),
        "Разделений: " + plain(layers.split_count()) + "; объединений: " + plain(layers.merge_count()),
        "Островов, начинающихся в воздухе: " + plain(layers.unsupported_island_count()),
        "Критических уровней: " + plain(static_cast<long long>(layers.critical_events().size())),
        "Адаптивных/переходных уровней: " + plain(static_cast<long long>(adaptive.size())),
        "Критических нависаний: " + plain(static_cast<long long>(critical.size())),
    };
    if (!adaptive.empty() || !critical.empty()) {
        lines.push_back("Карта нависаний:");
        // Transition and adaptive layers come first and critical ones after them, so the map as a
        // whole is not sorted by Z. The counts printed above come from the full lists, before the
        // cut to 30 lines.
        std::vector<const LayerTopologySnapshot*> mapped = adaptive;
        mapped.insert(mapped.end(), critical.begin(), critical.end());
        if (mapped.size() > kListedLines) mapped.resize(kListedLines);
        for (const LayerTopologySnapshot* layer : mapped) {
            // A recommended height that is absent or exactly 0 counts as no recommendation. With
            // layer_height 0.2, a layer recommending 0.12 prints 0.120, and one recommending
            // nothing or 0 prints 0.200.
            const double h = layer->recommended_layer_height_mm && *layer->recommended_layer_height_mm != 0.0
                                 ? *layer->recommended_layer_height_mm
                                 : layer_height;
            lines.push_back("  Z=" + pynum::format_fixed(layer->z_mm, 3) +
                            " мм: смещение=" + pynum::format_fixed(layer->lateral_offset_mm, 3) +
                            " мм, угол=" + pynum::format_fixed(layer->overhang_angle_deg, 1) +
                            "°, рекомендуемый слой=" + pynum::format_fixed(h, 3) +
                            " мм, режим=" + category_text(layer->overhang_category));
        }
    }
    // With 45 events the loop prints 30 and the line after it reports 15 left out; with exactly 30
    // that line does not appear.
    const std::size_t shown = std::min(layers.events.size(), kListedLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& event = layers.events[i];
        lines.push_back("  Z=" + pynum::format_fixed(event.z_mm, 3) + " мм [" +
                        (event.critical ? "КРИТИЧЕСКИЙ" : "событие") + "]: " + event.message);
    }
    if (layers.events.size() > kListedLines) {
        lines.push_back("  … ещё событий: " + plain(static_cast<long long>(layers.events.size() - kListedLines)));
    }
    return lines;
}

// Works through the models one after another and returns the report as the stdout_text of a
// CommandResult. Failures come back as a result with ok false and returncode 1, and the lines
// gathered so far are dropped; a cancel leaves as an OperationCancelled exception, so callers must
// handle both ways out.
CommandResult SlicerAdapter::analyze_mesh(const std::vector<mesh_spec::MeshSpec>& mesh_specs,
                                          const MeshAnalysisParameters& p) {
    const std::vector<std::string> command{"mesh-analyze"};
    const auto& progress = p.progress_callback;
    const mesh_spec::MeshSpec* current = nullptr;
    try {
        if (progress) progress(5, "Анализ 3D-моделей");
        std::vector<std::string> lines{"ТОПОЛОГИЧЕСКИЙ АНАЛИЗ ПО ВЫСОТЕ"};
        long long face_total = 0;
        // At least 1, because the percentages divide by it. An empty model list still succeeds,
        // with the title and a total of 0 polygons.
        const long long m = std::max<long long>(1, static_cast<long long>(mesh_specs.size()));
        for (std::size_t i = 0; i < mesh_specs.size(); ++i) {
            if (p.cancel_event && p.cancel_event->is_set()) throw OperationCancelled(CANCELLED_MESSAGE);
            const mesh_spec::MeshSpec& spec = mesh_specs[i];
            current = &spec;
            const std::string file_name = fs::path(spec.path).filename().string();
            // The models share the range from 5 to 95. Three models start at 5, 35 and 65 with a
            // span of 30 each; 100 is kept for the finished report.
            const int start = 5 + static_cast<int>(90 * static_cast<long long>(i) / m);
            if (progress) progress(start, "Анализ: " + file_name);

            mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(spec.path);
            // The layer analysis gets the vertices as placed by the spec, since heights and
            // overhangs depend on orientation. The passport is made from the file's path and does
            // not receive the placement.
            const std::vector<Vec3> placed = mesh_slicer::transform_vertices(mesh.vertices, spec);
            const auto passport = mesh_diagnostics::analyze_mesh_file(spec.path);
            face_total += static_cast<long long>(mesh.faces.size());
            // Integer division gives 0 above 90 models, so the span is raised to 1 to keep the
            // range from being empty.
            const int span = static_cast<int>(std::max<long long>(1, 90 / m));

            layer_topology::MeshLayerOptions options;
            // Height and bead width are raised to at least 0.001 mm, so a zero or negative setting
            // does not reach the analysis. The other limits pass through as given, and the report
            // receives the unclamped p.layer_height.
            options.layer_height_mm = pynum::py_max(0.001, p.layer_height);
            options.bead_width_mm = pynum::py_max(0.001, p.bead_width);
            options.minimum_support_ratio = p.minimum_support_ratio;
            options.minimum_layer_height_mm = p.minimum_layer_height;
            options.minimum_overlap_mm = p.minimum_overlap;
            options.maximum_height_step_mm = p.maximum_height_step;
            options.cancel_event = p.cancel_event;
            if (progress) {
                // Maps the progress of the layer analysis into this model's share. The lambda
                // holds progress by reference, which is valid because p outlives the call.
                options.progress_callback = cancel::sub_progress(
                    [&progress](int value, const std::string& label) { progress(std::min(95, value), label); }, start,
                    start + span);
            }
            const auto layers = layer_topology::analyze_mesh_layers(placed, mesh.faces, options);
            const auto model_lines = detail::mesh_analysis_model_lines(file_name, placed.size(), mesh.faces.size(),
                                                                       passport, layers, p.layer_height);
            lines.insert(lines.end(), model_lines.begin(), model_lines.end());
        }
        lines.push_back("");
        lines.push_back("Всего полигонов: " + grouped(face_total));
        if (progress) progress(100, "Анализ завершён");

        CommandResult result;
        result.ok = true;
        result.returncode = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) result.stdout_text += (i ? "\n" : "") + lines[i];
        result.command = command;
        return result;
    } catch (const OperationCancelled&) {
        // Rethrown untouched: a cancel must reach the caller as an exception and not as a failed
        // result, so this handler stands before the general one.
        throw;
    } catch (const cancel::OperationInterrupted& interrupted) {
        // The core has its own cancel type; it is turned into the bridge's type here, with its
        // text, so callers need to catch one kind.
        throw OperationCancelled(interrupted.what());
    } catch (const std::exception& error) {
        CommandResult result;
        result.ok = false;
        result.returncode = 1;
        if (geometry_backend::is_library_failure(error)) {
            // The library's own text tells the operator nothing: name the model instead.
            const std::vector<mesh_spec::MeshSpec> failed =
                current != nullptr ? std::vector<mesh_spec::MeshSpec>{*current} : mesh_specs;
            // If the failure came before the first model started, current is null and the message
            // covers the whole list; afterwards it covers just the model at work.
            const errors::RuntimeError plain(mesh_slicer::detail::geometry_failure_message(failed));
            result.stderr_text = worker_exchange::trace_text(plain, "slicer_adapter.analyze_mesh");
        } else {
            result.stderr_text = worker_exchange::trace_text(error, "slicer_adapter.analyze_mesh");
        }
        result.command = command;
        return result;
    }
}

}  // namespace murvane::slicer_adapter
