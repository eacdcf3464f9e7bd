#pragma once
// Print order, print sequence mode and island sequence kept in step between the placement dock,
// the project file list and the scene.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "gui_base/interface_language.h"
#include "core/json_io.h"
#include "scene/scene_state.h"

class QStatusBar;

namespace murvane::ui {
class PlacementDock;
class ProjectFilesDock;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class ProjectDocument;

class ReportService;
class Viewport;

// The dock's order for the models it already lists, new project files appended in list order,
// models gone from the project dropped.
QStringList merge_print_order(const QStringList& dock_order, const QStringList& files);

// Status texts of the island section: with islands, without any, and after a failed cut.
QString island_section_message(const QString& lang, double height_mm, int count);
QString island_section_failure_message(const QString& lang, const QString& error);
// One island of the scene's section as the placement dock lists it.
QVariantMap island_to_variant(const scene::SceneIsland& island);
// Status text of a vase mode switch; `switched` adds the note about the replaced mode.
QString vase_mode_message(const QString& lang, bool switched);
// Status text of a print sequence mode.
QString print_sequence_message(const QString& lang, const QString& mode, int batch_layers);

// What the print order is kept in step between, and the status bar that takes its messages.
struct PrintOrderParts {
    QStatusBar* status_bar = nullptr;
    Viewport* viewport = nullptr;
    ui::PlacementDock* placement = nullptr;
    ui::ProjectFilesDock* project_files = nullptr;
    ui::SettingsDock* settings = nullptr;  // reports the vase state
    // The project's rows (list order) live here; the list shows them.
    ProjectDocument* document = nullptr;
};

class PrintOrderUi : public QObject {
    Q_OBJECT

public:
    // Events go to the journal; `language` is the window's.
    PrintOrderUi(const PrintOrderParts& parts, ReportService& report, const InterfaceLanguage& language,
                 QObject* parent = nullptr)
        : QObject(parent), parts_(parts), report_(report) {
        language.keep_copy(language_, this);
    }

    void sync_print_order_ui();
    void apply_print_order(const QStringList& paths);
    void on_print_sequence_changed(const QString& mode);
    void on_mesh_vase_mode_changed(bool enabled);
    void show_island_sequence_section(double height_mm);
    // The dock's face-to-bed button: the viewport waits for a click on a face of the active mesh.
    void start_face_to_bed_selection();
    void update_island_sequence_order(const json_io::Json& components);
    void update_island_sequence_levels(const json_io::Json& levels);

    // The settings' vase state and the placement dock's sequence, order, face-to-bed and island
    // requests.
    void connect_placement_dock();
signals:
    // The placement dock was given the print order without its own signal.
    void print_order_set();

private:
    void show_status(const QString& text, int timeout_ms);

    PrintOrderParts parts_;
    ReportService& report_;
    QString language_;  // follows the interface language
};

}  // namespace murvane::main
