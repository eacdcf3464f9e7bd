#pragma once
// The three docks around the viewport: fixed side widths by screen width, the one-time centring,
// the log height kept across resizes, custom title bars and the edge tabs that bring a hidden
// dock back.
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

#include "gui_base/interface_language.h"

class QDockWidget;
class QMainWindow;
class QPushButton;
class QResizeEvent;
class QScreen;
class QScrollArea;
class QWidget;

namespace murvane::ui {
class PlacementDock;
class PrinterWorkspaceWidget;
class WorkspaceBar;
}  // namespace murvane::ui

namespace murvane::main {

class Viewport;

// Left and right dock widths for an available screen width.
// Lowest and highest log dock height that is remembered across resizes.
inline constexpr int LOG_HEIGHT_MIN = 120;
inline constexpr int LOG_HEIGHT_MAX = 360;

struct SideWidths {
    int left, right;
};
SideWidths side_widths_for_screen(int available_width);

// The first-start window geometry on a screen's available area: at most 1600 x 950, 24 px
// margin, centred; never below the window's minimum size.
QRect centred_window_geometry(const QRect& area, const QSize& minimum);

// The log height kept across a resize: the current height of a visible log dock when it lies in
// 120..360, else the remembered one (170 when nothing is remembered).
int kept_log_height(int remembered, bool log_visible, int current_height);

// Narrower windows get the compact printer connection bar.
inline constexpr int COMPACT_CONNECTION_BELOW = 1100;

// What the layout arranges: the main window's dock areas, size and screen with its own resize
// handling, the three docks, the left dock's scroll area, the edge tabs over the viewport, the
// printer page's connection bar and the workspace bar's panel buttons.
struct DockLayoutParts {
    QMainWindow& window;
    std::function<void(QResizeEvent*)> base_resize_event;
    Viewport* viewport;
    QPushButton* left_edge_tab;
    QPushButton* right_edge_tab;
    QPushButton* bottom_edge_tab;
    ui::PrinterWorkspaceWidget* printer_workspace;
    ui::WorkspaceBar* workspace_bar;
    QDockWidget* left_dock;
    QScrollArea* left_scroll;
    QWidget* left_scroll_content;
    ui::PlacementDock* placement;
    QDockWidget* log_dock;
};

class DockLayout : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    DockLayout(const DockLayoutParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    void position_panel_tabs();
    void normalize_side_docks();
    void normalize_right_dock();
    void normalize_window_and_docks();
    void resize_event(QResizeEvent* event);
    void make_dock_titlebar(QDockWidget* dock, const QString& title, const QString& symbol);
    void hide_dock_panel(QDockWidget* dock);
    void refresh_dock_titlebars();
    void update_panel_toggle_buttons();
    void toggle_left_panels();
    void toggle_right_panel();
    void toggle_log_panel();

    // ---- wiring ----
    // The three edge tabs over the viewport.
    void connect_edge_tabs();
    // The workspace bar's three panel buttons.
    void connect_workspace_panel_buttons();
    // The docks' visibility changes, once the left, placement and log docks exist.
    void connect_dock_visibility();

    // The screen the window is on, else the primary screen; null without any.
    QScreen* active_screen() const;

    // Whether the one-time centring of window and docks has run.
    bool initial_layout_normalized() const { return initial_layout_normalized_; }
    // The log dock height kept across resizes.
    int log_dock_height() const { return log_dock_height_; }

private:
    DockLayoutParts p_;
    QString language_;  // follows the interface language
    bool initial_layout_normalized_ = false;
    int log_dock_height_ = 170;
};

}  // namespace murvane::main
