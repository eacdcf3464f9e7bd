/*
 * Lays out the docks around the main window's viewport and keeps the controls that show and hide
 * them in step with what is visible. Panel widths follow the width of the screen's available area,
 * while the log dock's height is remembered across window resizes. Toggling or hiding a dock goes
 * through update_panel_toggle_buttons(), which reads the docks' visibility and refreshes the edge
 * tabs and the workspace bar's buttons, and position_panel_tabs() then puts the tabs back at the
 * viewport's edges. Work that must follow Qt's own relayout is queued with zero timers. Widgets in
 * the parts struct may be null and are mostly checked where they are used.
 */
#include "units/dock_layout.h"

#include <QDockWidget>
#include <QFrame>
#include <QGuiApplication>
#include <QMainWindow>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "scene/viewport.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;
using qt_support::guarded;

// Returns the left width, then the right. The thresholds are tested from the widest down, so the
// first match wins: 1500 fails 1600, passes 1400 and gives 285 and 400.
SideWidths side_widths_for_screen(int available_width) {
    if (available_width >= 1600) return {300, 430};
    if (available_width >= 1400) return {285, 400};
    return {270, 360};
}

namespace {
// Floor division of values that may be negative before clamping.
int floor_div(int a, int b) {
    // C++ division truncates toward zero, so an inexact quotient with operands of opposite sign is
    // lowered by one: -3 / 2 gives -1 with a remainder, and the result is -2. b must not be zero.
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

// The cap of 1600 by 950 is applied last and so beats a larger minimum. An area of 1920 by 1040 at
// the origin gives 1600 by 950 at (160, 45). When the minimum is wider than the area, say 1000
// against 800, the offset of -100 is clamped to 0, so the window starts at the area's left edge
// and runs over on the right.
QRect centred_window_geometry(const QRect& area, const QSize& minimum) {
    const int width = std::min(1600, std::max(minimum.width(), area.width() - 24));
    const int height = std::min(950, std::max(minimum.height(), area.height() - 24));
    const int x = area.left() + std::max(0, floor_div(area.width() - width, 2));
    const int y = area.top() + std::max(0, floor_div(area.height() - height, 2));
    return QRect(x, y, width, height);
}

// The current height counts only while the log is visible and within the limits; a hidden or
// squeezed dock therefore doesn't overwrite the remembered height. Zero or less means nothing is
// remembered yet and yields 170.
int kept_log_height(int remembered, bool log_visible, int current_height) {
    int kept = remembered > 0 ? remembered : 170;
    if (log_visible && current_height >= LOG_HEIGHT_MIN && current_height <= LOG_HEIGHT_MAX) kept = current_height;
    return kept;
}

DockLayout::DockLayout(const DockLayoutParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), p_(parts) {
    language.keep_copy(language_, this);
}

// Can still return null when the application has no screen, so callers check the result.
QScreen* DockLayout::active_screen() const {
    if (QScreen* screen = p_.window.screen()) return screen;
    return QGuiApplication::primaryScreen();
}

// Needs the viewport and the three tabs; if one is missing, none is moved. Coordinates are counted
// from the viewport's top left corner. In a viewport of 1000 by 600, a bottom tab of 80 by 20
// lands at (460, 579).
void DockLayout::position_panel_tabs() {
    Viewport* viewport = p_.viewport;
    if (!viewport) return;
    QPushButton* left = p_.left_edge_tab;
    QPushButton* right = p_.right_edge_tab;
    QPushButton* bottom = p_.bottom_edge_tab;
    if (!left || !right || !bottom) return;
    const int width = std::max(0, viewport->width());
    const int height = std::max(0, viewport->height());
    // The left tab's height sets the vertical position of both side tabs.
    const int mid_y = std::max(0, floor_div(height - left->height(), 2));
    left->move(0, mid_y);
    right->move(std::max(0, width - right->width()), mid_y);
    bottom->move(std::max(0, floor_div(width - bottom->width(), 2)), std::max(0, height - bottom->height() - 1));
    left->raise();
    right->raise();
    bottom->raise();
}

// The widths come from the screen, not the window, so resizing the window on one screen leaves
// them unchanged; the window's width serves only when there is no screen. Safe to repeat, since it
// sets the same state again.
void DockLayout::normalize_side_docks() {
    ui::PlacementDock* placement = p_.placement;
    QDockWidget* left_dock = p_.left_dock;
    if (!placement || !left_dock) return;
    QScreen* screen = active_screen();
    const int available = screen ? screen->availableGeometry().width() : p_.window.width();
    const SideWidths widths = side_widths_for_screen(available);

    left_dock->setAllowedAreas(Qt::LeftDockWidgetArea);
    left_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // Removing the floatable feature does not dock a panel that already floats, so that is done
    // separately.
    if (left_dock->isFloating()) left_dock->setFloating(false);
    p_.window.addDockWidget(Qt::LeftDockWidgetArea, left_dock);
    // Equal minimum and maximum fix the width. The scroll area and its content are set 2 and 4
    // pixels narrower: 285, 283 and 281 on a screen 1500 wide.
    left_dock->setMinimumWidth(widths.left);
    left_dock->setMaximumWidth(widths.left);
    if (p_.left_scroll) {
        p_.left_scroll->setMinimumWidth(std::max(0, widths.left - 2));
        p_.left_scroll->setMaximumWidth(std::max(0, widths.left - 2));
    }
    if (p_.left_scroll_content) {
        p_.left_scroll_content->setMinimumWidth(std::max(0, widths.left - 4));
        p_.left_scroll_content->setMaximumWidth(std::max(0, widths.left - 4));
    }

    placement->setAllowedAreas(Qt::RightDockWidgetArea);
    placement->setFeatures(QDockWidget::NoDockWidgetFeatures);
    if (placement->isFloating()) placement->setFloating(false);
    p_.window.addDockWidget(Qt::RightDockWidgetArea, placement);
    placement->set_panel_width(widths.right);

    p_.window.resizeDocks({left_dock, placement}, {widths.left, widths.right}, Qt::Horizontal);
    left_dock->raise();
    placement->raise();
    position_panel_tabs();
}

void DockLayout::normalize_right_dock() { normalize_side_docks(); }

void DockLayout::normalize_window_and_docks() {
    QScreen* screen = active_screen();
    // The window is placed once, so later calls keep the user's size and position. Without a
    // screen the flag stays false and the next call tries again.
    if (screen && !initial_layout_normalized_) {
        p_.window.setGeometry(centred_window_geometry(screen->availableGeometry(), p_.window.minimumSize()));
        initial_layout_normalized_ = true;
    }
    normalize_side_docks();
    position_panel_tabs();
}

void DockLayout::resize_event(QResizeEvent* event) {
    QDockWidget* log_dock = p_.log_dock;
    // The height is read before the base handler runs, because the relayout there may change it.
    const int remembered = kept_log_height(log_dock_height_, log_dock && log_dock->isVisible(),
                                           log_dock ? log_dock->height() : 0);
    if (p_.base_resize_event) p_.base_resize_event(event);
    log_dock_height_ = remembered;
    if (log_dock && log_dock->isVisible()) {
        // Deferred until control returns to the event loop, after this resize has been handled.
        // The height is captured by value, and `this` as context drops the call if the layout is
        // destroyed first.
        QTimer::singleShot(0, this, guarded("restore_log_dock_height", [this, remembered] {
                               if (p_.log_dock) p_.window.resizeDocks({p_.log_dock}, {remembered}, Qt::Vertical);
                           }));
    }
    if (p_.placement && p_.placement->isVisible()) {
        QTimer::singleShot(0, this, guarded("normalize_right_dock", [this] { normalize_right_dock(); }));
    }
    if (p_.printer_workspace)
        p_.printer_workspace->set_connection_compact(p_.window.width() < COMPACT_CONNECTION_BELOW);
    position_panel_tabs();
}

// Builds a new bar on each call, with the texts fixed at that moment. An empty symbol gives a bar
// without a hide button.
void DockLayout::make_dock_titlebar(QDockWidget* dock, const QString& title, const QString& symbol) {
    auto* bar = new QFrame(dock);
    bar->setObjectName(QStringLiteral("dockTitleBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 3, 6, 3);
    layout->setSpacing(6);
    auto* label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("dockTitleLabel"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QPushButton* button = nullptr;
    if (!symbol.isEmpty()) {
        button = new QPushButton(symbol, bar);
        button->setObjectName(QStringLiteral("dockHideButton"));
        button->setFixedSize(28, 24);
        button->setToolTip(title);
        ui::ButtonInteractionGuard::sanitize_button(button);
        connect(button, &QPushButton::clicked, this, guarded("hide_dock_panel", [this, dock] { hide_dock_panel(dock); }));
    }
    // The right panel has its button on the left, the side facing the middle of the window; other
    // docks have it on the right.
    if (button && dock == p_.placement) {
        layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label, 1);
    } else {
        layout->addWidget(label, 1);
        if (button) layout->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The old bar must be fetched before it is replaced. It stays a child of the dock, so without
    // deletion bars would pile up; deleteLater() lets an event still running in it finish.
    QWidget* previous = dock->titleBarWidget();
    dock->setTitleBarWidget(bar);
    if (previous) previous->deleteLater();
}

void DockLayout::hide_dock_panel(QDockWidget* dock) {
    if (dock) dock->hide();
    update_panel_toggle_buttons();
    // Not redundant: the update above returns early without a workspace bar, and the tabs would
    // then not be placed.
    position_panel_tabs();
}

// Must run again after a change of language or of workspace, since index 2 gives the right panel a
// different title.
void DockLayout::refresh_dock_titlebars() {
    const QString& lang = language_;
    if (p_.left_dock)
        make_dock_titlebar(p_.left_dock, t(lang, QStringLiteral("project_files")) + QStringLiteral(" / ") +
                                                 t(lang, QStringLiteral("settings")),
                           QStringLiteral("<"));
    if (p_.placement) {
        const bool toolpath = p_.workspace_bar && p_.workspace_bar->current_index() == 2;
        make_dock_titlebar(p_.placement,
                           t(lang, toolpath ? QStringLiteral("toolpath_workspace") : QStringLiteral("placement_panel")),
                           QStringLiteral(">"));
    }
    if (p_.log_dock) make_dock_titlebar(p_.log_dock, t(lang, QStringLiteral("log")), QStringLiteral("v"));
    update_panel_toggle_buttons();
}

// Without a workspace bar there is no current index, so the edge tabs are left untouched as well.
void DockLayout::update_panel_toggle_buttons() {
    ui::WorkspaceBar* bar = p_.workspace_bar;
    if (!bar) return;
    const QString& lang = language_;
    // isVisible() is also false while the main window itself is hidden, so docks count as hidden
    // until it is shown.
    const bool left_shown = p_.left_dock && p_.left_dock->isVisible();
    const bool right_shown = p_.placement && p_.placement->isVisible();
    const bool log_shown = p_.log_dock && p_.log_dock->isVisible();
    const int i = bar->current_index();
    if (QPushButton* tab = p_.left_edge_tab) {
        // An edge tab appears only for a hidden dock, and only in workspaces that offer it: left
        // in 0 and 1, right in 1 and 2, log anywhere but 4 and 5. With both side docks hidden,
        // index 2 shows just the right tab.
        tab->setVisible(!left_shown && (i == 0 || i == 1));
        tab->setText(QStringLiteral(">"));
        tab->setToolTip(t(lang, QStringLiteral("show_left_panels")));
    }
    if (QPushButton* tab = p_.right_edge_tab) {
        tab->setVisible(!right_shown && (i == 1 || i == 2));
        tab->setText(QStringLiteral("<"));
        tab->setToolTip(t(lang, QStringLiteral("show_right_panel")));
    }
    if (QPushButton* tab = p_.bottom_edge_tab) {
        tab->setVisible(!log_shown && i != 4 && i != 5);
        tab->setText(QStringLiteral("^"));
        tab->setToolTip(t(lang, QStringLiteral("show_log_panel")));
    }
    // Text and tooltip describe what the next click does, not the present state.
    const auto set = [&](QPushButton* button, bool shown, const char* on_text, const char* on_key,
                         const char* off_text, const char* off_key) {
        if (!button) return;
        button->setText(QString::fromLatin1(shown ? on_text : off_text));
        button->setToolTip(t(lang, QString::fromLatin1(shown ? on_key : off_key)));
    };
    set(bar->left_panels_button, left_shown, "<", "hide_left_panels", ">", "show_left_panels");
    set(bar->right_panel_button, right_shown, ">", "hide_right_panel", "<", "show_right_panel");
    set(bar->log_panel_button, log_shown, "v", "hide_log_panel", "^", "show_log_panel");
    position_panel_tabs();
}

namespace {
// Flips the dock first, so that the refresh reads the new visibility.
void toggle(DockLayout& layout, QDockWidget* dock) {
    if (dock) dock->setVisible(!dock->isVisible());
    layout.update_panel_toggle_buttons();
    layout.position_panel_tabs();
}
}  // namespace

void DockLayout::toggle_left_panels() { toggle(*this, p_.left_dock); }
void DockLayout::toggle_right_panel() { toggle(*this, p_.placement); }
void DockLayout::toggle_log_panel() { toggle(*this, p_.log_dock); }

// ---- wiring ----

void DockLayout::connect_edge_tabs() {
    // Call once: a second connection would toggle the dock twice per click and leave it as it was.
    // `fn = fn` is an init capture because C++17 lambdas cannot capture a structured binding
    // directly.
    for (auto [tab, fn] : {std::pair{p_.left_edge_tab, &DockLayout::toggle_left_panels},
                           std::pair{p_.right_edge_tab, &DockLayout::toggle_right_panel},
                           std::pair{p_.bottom_edge_tab, &DockLayout::toggle_log_panel}})
        if (tab) connect(tab, &QPushButton::clicked, this, qt_support::guarded("toggle_panel", [this, fn = fn] { (this->*fn)(); }));
}

void DockLayout::connect_workspace_panel_buttons() {
    ui::WorkspaceBar* bar = p_.workspace_bar;
    if (bar == nullptr) return;
    for (auto [button, fn] : {std::pair{bar->left_panels_button, &DockLayout::toggle_left_panels},
                              std::pair{bar->right_panel_button, &DockLayout::toggle_right_panel},
                              std::pair{bar->log_panel_button, &DockLayout::toggle_log_panel}})
        if (button)
            connect(button, &QPushButton::clicked, this, qt_support::guarded("toggle_panel", [this, fn = fn] { (this->*fn)(); }));
}

void DockLayout::connect_dock_visibility() {
    // Catches visibility changes made outside the toggles too. The refresh changes no dock's
    // visibility, so the signal does not loop. The cast gives the list a single element type.
    for (QDockWidget* dock : {p_.left_dock, static_cast<QDockWidget*>(p_.placement), p_.log_dock})
        if (dock)
            connect(dock, &QDockWidget::visibilityChanged, this,
                    qt_support::guarded("update_panel_toggle_buttons", [this] { update_panel_toggle_buttons(); }));
}

}  // namespace murvane::main
