/*
 * Builds the application's Qt style sheet for the light or dark theme from one table of rules, and
 * carries a theme change to the window's parts. Each table row holds the declarations the two
 * themes share beside those of its own, so the builder makes one pass for the wanted theme and
 * then fills in the icon paths. A change records the new state first, then installs the sheet on
 * the application, and also refreshes icons, the viewport and row and button styles through calls
 * of their own. The theme combo is both a source of changes and a part to be kept in step, so its
 * signals are blocked while it is updated.
 */
#include "units/theme.h"

#include <QApplication>
#include <QDir>
#include <QSignalBlocker>

#include <utility>

#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/common_widgets.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace {

// One row gives one block of the finished sheet, or none. Declarations within a text are separated
// by a semicolon and exactly one space, because the builder splits on that pair to put each on a
// line of its own.
struct Rule {
    // The builder compares this with 19 to find the tab rule whose parts are swapped, so
    // renumbering the rows moves that exception to another rule. It does not set the output order;
    // the position in the array does.
    int number;
    // Copied unchanged in front of the opening brace. In a comma list each name needs its own
    // state: "QSpinBox, QDoubleSpinBox:hover" would give the plain spin box the hover border all
    // the time.
    const char* selector;
    // Written for either theme, but only when that theme's own entry is not null.
    const char* both;
    // An empty string differs from nullptr: row 5 has "" for both themes, and its shared padding
    // still reaches both sheets.
    const char* light;  // nullptr: the light sheet has no such rule
    // With nullptr the more general rules are left to style the widget. Row 8 has no dark entry,
    // so in the dark theme the command bar takes its look from the QToolBar rule in row 7.
    const char* dark;   // nullptr: the dark sheet has no such rule
};

// Shared declarations first, then the theme's own; in the tab rule the theme's whole border
// must come before the shared single-side one.
const Rule RULES[] = {
    {1, "*", "font-family: \"Segoe UI\", \"Arial\"; font-size: 12px;", "", ""},
    {2, "QMainWindow, QWidget", "", "background: #DCDCDC; color: #1F2328;", "background: #1F2227; color: #E9ECEF;"},
    {3, "QMainWindow::separator", "width: 2px; height: 2px;", "background: #B8BDC3;", "background: #343A44;"},
    {4, "QMenuBar, QMenu", "", "background: #ECECEC; color: #1F2328; border-bottom: 1px solid #B8BDC3;", "background: #252A31; color: #E9ECEF; border-bottom: 1px solid #343A44;"},
    {5, "QMenuBar::item", "padding: 6px 10px;", "", ""},
    {6, "QMenuBar::item:selected, QMenu::item:selected", "", "background: #D8ECFF; color: #0D4678;", "background: #2F6F9E;"},
    {7, "QToolBar", "spacing: 9px; padding: 9px 10px;", "background: #E9E9E9; border: 1px solid #B8BDC3; border-radius: 8px; margin: 4px 6px;", "background: #252A31; border-bottom: 1px solid #343A44;"},
    {8, "QToolBar#appCommandBar", "", "background: #ECEEEF; border: 1px solid #B8BDC3; border-radius: 8px; padding: 6px 10px;", nullptr},
    {9, "QToolBar#workspaceBar", "padding: 8px 12px;", "background: #E5E7E9; border: 1px solid #B8BDC3; border-radius: 8px;", "background: #1A1D22; border-bottom: 1px solid #343A44;"},
    {10, "QToolBar#profileBar", "", "background: #EFEFEF; border: 1px solid #B8BDC3; border-radius: 8px; padding: 8px 10px;", nullptr},
    {11, "QWidget#profileBarRoot", "", "background: transparent;", nullptr},
    {12, "QFrame#toolbarCard", "", "background: #F5F5F5; border: 1px solid #B8BDC3; border-radius: 9px;", nullptr},
    {13, "QDockWidget", "border: 0; margin: 0; padding: 0; titlebar-close-icon: none; titlebar-normal-icon: none;", "background: #DCDCDC;", "background: #1F2227;"},
    {14, "QDockWidget::title", "padding: 7px 9px; border-radius: 4px;", "background: #C9CDD2; color: #1F2328; border: 1px solid #B0B6BD;", "background: #2A2F37; color: #F2F4F7; border: 1px solid #3A414D;"},
    {15, "QGroupBox, QTabWidget::pane", "border-radius: 10px; margin-top: 16px; padding: 12px 10px 10px 10px;", "background: #EFEFEF; border: 1px solid #B8BDC3;", "background: #252A31; border: 1px solid #3A414D;"},
    {16, "QGroupBox::title", "subcontrol-origin: margin; left: 12px; padding: 0 6px;", "background: #DCDCDC; color: #1F2328;", "color: #F2F4F7;"},
    {17, "QTabWidget#settingsTabs::pane", "background: transparent; border: 0; border-radius: 0; margin: 0; padding: 0;", "", ""},
    {18, "QTabWidget#settingsTabs QWidget[settingsRow=\"true\"]", "background: transparent; border: 0;", "", ""},
    {19, "QTabBar::tab", "border-bottom: 0; padding: 8px 12px; margin-right: 2px; border-top-left-radius: 7px; border-top-right-radius: 7px;", "background: #E5E5E5; color: #1F2328; border: 1px solid #B8BDC3;", "background: #2A2F37; color: #DCE1E7; border: 1px solid #3A414D;"},
    {20, "QTabBar::tab:selected", "font-weight: 600;", "background: #75C3FF; color: #0B2B43;", "background: #42AAFF; color: #FFFFFF;"},
    {21, "QLabel", "background: transparent;", "", ""},
    {22, "QWidget#helpLabelContainer", "background: transparent; border: none;", "", ""},
    {23, "QToolButton#contextHelpButton", "background: transparent; border: none; border-radius: 8px; font-weight: 700; padding: 0;", "color: #2677B8;", "color: #75C3FF;"},
    {24, "QToolButton#contextHelpButton:hover", "border-color: #42AAFF;", "background: #E8F4FF; color: #0D4678;", "background: #314253; color: #FFFFFF;"},
    {25, "QLabel#emptySettingsLabel", "font-size: 14px; padding: 30px;", "color: #68737E;", "color: #8F98A3;"},
    {26, "QToolButton#fileMenuButton::menu-indicator", "image: none; width: 0px;", "", ""},
    {27, "QLineEdit, QTextEdit, QListWidget", "border-radius: 7px; padding: 6px;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB; selection-background-color: #75C3FF; selection-color: #0B2B43;", "background: #2A2F37; color: #F2F4F7; border: 1px solid #444C58; selection-background-color: #42AAFF; selection-color: #FFFFFF;"},
    {28, "QComboBox", "border-radius: 8px; padding: 6px 32px 6px 10px; min-height: 24px;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB; selection-background-color: #75C3FF; selection-color: #0B2B43;", "background: #2A2F37; color: #F2F4F7; border: 1px solid #444C58; selection-background-color: #42AAFF; selection-color: #FFFFFF;"},
    {29, "QComboBox:hover", "", "border: 1px solid #8FA1B2;", "border: 1px solid #5A6572;"},
    {30, "QComboBox::drop-down", "subcontrol-origin: border; subcontrol-position: top right; width: 28px; border-top-right-radius: 8px; border-bottom-right-radius: 8px; background: transparent;", "border-left: 1px solid #C4CBD2;", "border-left: 1px solid #3E4652;"},
    {31, "QComboBox::drop-down:hover", "", "background: #EAF6FF; border-left: 1px solid #75C3FF;", "background: #343B45; border-left: 1px solid #42AAFF;"},
    {32, "QComboBox::down-arrow", "width: 11px; height: 11px;", "image: url({combo_down});", "image: url({combo_down});"},
    {33, "QSpinBox, QDoubleSpinBox", "border-radius: 8px; padding: 6px 32px 6px 10px; min-height: 24px;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB; selection-background-color: #75C3FF; selection-color: #0B2B43;", "background: #2A2F37; color: #F2F4F7; border: 1px solid #444C58; selection-background-color: #42AAFF; selection-color: #FFFFFF;"},
    {34, "QSpinBox:hover, QDoubleSpinBox:hover", "", "border: 1px solid #8FA1B2;", "border: 1px solid #5A6572;"},
    {35, "QSpinBox::up-button, QDoubleSpinBox::up-button", "subcontrol-origin: border; subcontrol-position: top right; width: 28px; height: 14px; margin-top: 1px; margin-right: 1px; border: none; border-top-right-radius: 7px; background: transparent;", "border-left: 1px solid #C4CBD2;", "border-left: 1px solid #3E4652;"},
    {36, "QSpinBox::down-button, QDoubleSpinBox::down-button", "subcontrol-origin: border; subcontrol-position: bottom right; width: 28px; height: 14px; margin-bottom: 1px; margin-right: 1px; border: none; border-bottom-right-radius: 7px; background: transparent;", "border-left: 1px solid #C4CBD2;", "border-left: 1px solid #3E4652;"},
    {37, "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover", "", "background: #EAF6FF; border-left: 1px solid #75C3FF;", "background: #343B45; border-left: 1px solid #42AAFF;"},
    {38, "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", "width: 9px; height: 9px;", "image: url({spin_up});", "image: url({spin_up});"},
    {39, "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow", "width: 9px; height: 9px;", "image: url({spin_down});", "image: url({spin_down});"},
    {40, "QListWidget::item", "padding: 6px; border-radius: 4px;", "", ""},
    {41, "QListWidget::item:selected", "", "background: #75C3FF; color: #0B2B43;", "background: #42AAFF; color: #FFFFFF;"},
    {42, "QListWidget#projectFileList::item:selected", "background: transparent; color: inherit;", "", ""},
    {43, "QPushButton", "border-radius: 8px; padding: 8px 13px;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2E343D; color: #F2F4F7; border: 1px solid #4A5360;"},
    {44, "QPushButton:hover", "", "border-color: #75C3FF; background: #F5FBFF;", "border-color: #42AAFF; background: #343B45;"},
    {45, "QPushButton:pressed", "", "background: #E6F3FF;", "background: #27313B;"},
    {46, "QFrame#dockTitleBar", "border-radius: 4px;", "background: #C9CDD2; border: 1px solid #B0B6BD;", "background: #2A2F37; border: 1px solid #3A414D;"},
    {47, "QLabel#dockTitleLabel", "font-weight: 600;", "color: #1F2328;", "color: #F2F4F7;"},
    {48, "QLabel#modelTypeBadge", "border-radius: 8px; padding: 5px 9px; font-weight: 600;", "background: #E7F4FF; color: #0D5E98; border: 1px solid #A9D8FA;", "background: #20384A; color: #75C3FF; border: 1px solid #315B78;"},
    {49, "QPushButton#dockHideButton, QPushButton#panelToggleButton, QPushButton#sidePanelTab, QPushButton#bottomPanelTab", "border-radius: 6px; font-weight: 700; font-size: 16px; padding: 0px; text-align: center;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2E343D; color: #E6EBF0; border: 1px solid #4A5360;"},
    {50, "QFrame#collapsibleHeader", "border-radius: 9px;", "background: #E8EAEC; border: 1px solid #B8BDC3;", "background: #252B33; border: 1px solid #3A414D;"},
    {51, "QWidget#collapsibleSection", "background: transparent;", "", ""},
    {52, "QLabel#collapsibleTitle", "font-weight: 700; font-size: 13px;", "color: #1F2328;", "color: #F2F4F7;"},
    {53, "QScrollArea#leftDockScroll", "border: 0;", "background: #DCDCDC;", "background: #1F2227;"},
    {54, "QScrollBar:vertical", "width: 10px; margin: 2px;", "background: #DCDCDC;", "background: #1F2227;"},
    {55, "QScrollBar::handle:vertical", "min-height: 30px; border-radius: 5px;", "background: #AEB4BB;", "background: #4A5360;"},
    {56, "QScrollBar::handle:vertical:hover", "", "background: #8FA1B2;", "background: #5A6572;"},
    {57, "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0px;", "", ""},
    {58, "QPushButton#collapsibleToggle", "border-radius: 8px; font-weight: 700; font-size: 16px; padding: 0px; min-width: 28px; max-width: 28px; min-height: 24px; max-height: 24px; text-align: center;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2E343D; color: #E6EBF0; border: 1px solid #4A5360;"},
    {59, "QPushButton#collapsibleToggle:hover", "", "background: #E8F5FF; border-color: #75C3FF;", "background: #3A4350; border-color: #42AAFF;"},
    {60, "QPushButton#dockHideButton:hover, QPushButton#panelToggleButton:hover, QPushButton#sidePanelTab:hover, QPushButton#bottomPanelTab:hover", "", "background: #E8F5FF; border-color: #75C3FF;", "background: #3A4350; border-color: #42AAFF;"},
    {61, "QPushButton#sidePanelTab", "min-width: 24px; max-width: 26px; padding: 4px 0; margin: 0;", "", ""},
    {62, "QPushButton#bottomPanelTab", "min-width: 48px; max-width: 52px; padding: 2px 8px; margin: 0; border-radius: 8px;", "", ""},
    {63, "QPushButton#primaryButton, QPushButton#workspaceButton:checked", "font-weight: 700;", "background: #75C3FF; color: #0B2B43; border: 1px solid #75C3FF;", "background: #42AAFF; color: white; border: 1px solid #42AAFF;"},
    {64, "QPushButton#workspaceButton", "border-radius: 9px; padding: 9px 20px; font-weight: 600;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2E343D; color: #F2F4F7; border: 1px solid #4A5360;"},
    {65, "QFrame#transformTools", "border-radius: 10px;", "background: #F3F3F3; border: 1px solid #C4CBD2;", "background: #252A31; border: 1px solid #3A414D;"},
    {66, "QFrame#extraTransformOptions", "border-radius: 8px;", "background: #F8F8F8; border: 1px solid #C4CBD2;", "background: #20242A; border: 1px solid #3A414D;"},
    {67, "QLabel#transformToolHint", "padding: 6px 4px;", "color: #5F6B77;", "color: #AEB7C2;"},
    {68, "QPushButton#transformToolButton", "border-radius: 8px; padding: 6px;", "background: #FFFFFF; border: 1px solid #AEB4BB;", "background: #2E343D; border: 1px solid #4A5360;"},
    {69, "QPushButton#transformToolButton:hover", "", "border-color: #75C3FF; background: #F5FBFF;", "border-color: #42AAFF; background: #343B45;"},
    {70, "QPushButton#transformToolButton:checked", "", "background: #CFEAFF; color: #0D4678; border: 2px solid #1677B8;", "background: #17496B; border: 2px solid #42AAFF;"},
    {71, "QPushButton#sequenceModeButton", "border-radius: 9px; padding: 7px 10px; font-weight: 600;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2E343D; color: #F2F4F7; border: 1px solid #4A5360;"},
    {72, "QPushButton#sequenceModeButton:hover", "", "background: #F0F8FF; border-color: #75C3FF;", nullptr},
    {73, "QPushButton#sequenceModeButton:checked", "font-weight: 700;", "background: #CFEAFF; color: #0D4678; border: 2px solid #1677B8;", "background: #17496B; color: #FFFFFF; border: 2px solid #42AAFF;"},
    {74, "QCheckBox", "spacing: 8px;", "", ""},
    {75, "QCheckBox::indicator", "width: 18px; height: 18px; border-radius: 3px;", "border: 1px solid #7D8995; background: #FFFFFF;", "border: 1px solid #66717E; background: #252A31;"},
    {76, "QCheckBox::indicator:hover", "", "border: 2px solid #1677B8;", "border: 2px solid #42AAFF;"},
    {77, "QCheckBox::indicator:checked", "", "image: url({checkbox_check}); border: 1px solid #1677B8; background: #CFEAFF;", "image: url({checkbox_check}); border: 1px solid #42AAFF; background: #17496B;"},
    {78, "QStatusBar", "", "background: #DCDCDC; color: #1F2328; border-top: 1px solid #B8BDC3;", "background: #252A31; color: #E9ECEF; border-top: 1px solid #343A44;"},
    {79, "QProgressBar", "border-radius: 6px; text-align: center; height: 16px;", "background: #FFFFFF; color: #1F2328; border: 1px solid #AEB4BB;", "background: #2A2F37; color: #E9ECEF; border: 1px solid #444C58;"},
    {80, "QProgressBar::chunk", "border-radius: 5px;", "background: #75C3FF;", "background: #42AAFF;"},
};

}  // namespace

// Returns the text without touching the application. The icon directory must come without a
// trailing slash, since one is added before each file name, and with forward slashes, because a
// backslash is an escape character in a style sheet.
QString theme_style_sheet(bool dark, const QString& icon_dir) {
    const QString variant = dark ? QStringLiteral("dark") : QStringLiteral("light");
    QString sheet;
    // Array order becomes sheet order, and between selectors of equal weight the later rule wins.
    // Row 49 gives the bottom panel tab a 6px radius and no padding; row 62 comes later and turns
    // that into 8px and "2px 8px". Moving row 62 above row 49 would undo it.
    for (const Rule& rule : RULES) {
        const char* own = dark ? rule.dark : rule.light;
        // Drops the whole rule, shared declarations included, so a null entry cannot be used to
        // mean "nothing to add".
        if (!own) continue;
        const QString both = QString::fromUtf8(rule.both);
        const QString mine = QString::fromUtf8(own);
        // Keeps a row without any text for this theme from leaving an empty block in the sheet.
        if (both.isEmpty() && mine.isEmpty()) continue;
        QStringList parts;
        // Row 19 puts the theme's part first because its "border: 1px solid" sets all four sides
        // and would bring back the bottom edge that the shared "border-bottom: 0" removes. The
        // other rows rely on the opposite order: in row 35 the shared "border: none" has to come
        // before the theme's "border-left", or the dividing line beside the spin button would
        // vanish.
        if (rule.number == 19) parts << mine << both;
        else parts << both << mine;
        QString body;
        for (const QString& part : parts) {
            // Splitting an empty string still gives one empty piece, which would end up in the
            // block as a lone semicolon.
            if (part.isEmpty()) continue;
            // "width: 2px; height: 2px;" comes apart as "width: 2px" and "height: 2px;": the
            // separator takes the semicolon of every piece but the last.
            for (const QString& decl : part.split(QStringLiteral("; "))) {
                // Puts back the semicolon lost in the split and leaves the last piece as it is, so
                // a text written without a final semicolon still joins correctly with the part
                // that follows it.
                QString line = decl.endsWith(u';') ? decl : decl + u';';
                body += QStringLiteral("    ") + line + u'\n';
            }
        }
        // The opening brace is followed by a line break, so a block can't be mistaken for an icon
        // placeholder such as {spin_up} in the replacement below.
        sheet += QString::fromUtf8(rule.selector) + QStringLiteral(" {\n") + body + QStringLiteral("}\n");
    }
    // Runs on the finished sheet, so a placeholder may stand in any row and more than once. A new
    // placeholder must be added to this list, or its braces stay in the sheet as plain text.
    for (const char* icon : {"combo_down", "spin_up", "spin_down", "checkbox_check"}) {
        const QString name = QString::fromLatin1(icon);
        // For the dark theme and the directory /app/icons, {combo_down} becomes
        // /app/icons/combo_down_dark.svg. Each icon therefore needs a file for both variants.
        sheet.replace(u'{' + name + u'}', icon_dir + u'/' + name + u'_' + variant + QStringLiteral(".svg"));
    }
    return sheet;
}

// Stores the parts and applies nothing; the window gets its theme with the first call of
// apply_theme.
Theme::Theme(ThemeParts parts, QObject* parent) : QObject(parent), p_(std::move(parts)) {}

// Brings every part it holds to the given theme. There is no check for an unchanged value, so a
// repeated call does all the work again and logs another event. Most parts may be null and are
// then skipped, but set_dark, the report and the root window are used unconditionally.
void Theme::apply_theme(bool dark) {
    // Comes before all the refreshes below, so the new state is already recorded when the parts
    // redraw themselves.
    p_.set_dark(dark);
    if (p_.project_workspace) p_.project_workspace->apply_theme(dark);
    p_.report.log_event("THEME_CHANGED", {{"theme", dark ? "dark" : "light"}});
    // Set ahead of the style sheet, because installing a sheet restyles existing widgets at once
    // and code that reads the property during that pass should find the new value.
    if (qApp) qApp->setProperty("darkTheme", dark);
    if (p_.placement) p_.placement->refresh_simulation_icons(dark);
    // The path is made absolute because a relative one in the sheet would depend on the working
    // directory.
    const QString icon_dir = QDir::fromNativeSeparators(QDir(ui::icon_directory()).absolutePath());
    // Replaces the application's whole sheet, so text set there by other code does not survive a
    // theme change.
    if (qApp) qApp->setStyleSheet(theme_style_sheet(dark, icon_dir));
    if (p_.command_bar) p_.command_bar->set_theme_icons(dark);
    if (p_.workspace_bar) p_.workspace_bar->set_theme_icons(dark);
    // Buttons built with the theme in force then. The printer page's connection bar lives in the
    // command bar only while its page is shown, so it is refreshed on its own as well.
    ui::refresh_unified_icons(&p_.root, dark);
    if (p_.printer_workspace) ui::refresh_unified_icons(p_.printer_workspace->connection_bar, dark);
    // The viewport takes its theme from a plain field, and assigning that repaints nothing, hence
    // the explicit update.
    if (p_.viewport) {
        p_.viewport->dark = dark;
        p_.viewport->update();
    }
    if (p_.profile_bar && p_.profile_bar->theme) {
        auto* combo = p_.profile_bar->theme;
        // Index 0 is light and 1 is dark. change_theme_from_combo reads the same mapping, so
        // reordering the combo's entries means changing both places.
        const int wanted = dark ? 1 : 0;
        if (combo->currentIndex() != wanted) {
            // Without the block, a handler connected to the combo's index change would start a
            // second theme change from inside this one. The block ends with this scope, so later
            // choices by the operator are signalled as usual.
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(wanted);
        }
    }
    // The row and sequence button styles are refreshed last, when both the recorded state and the
    // new sheet are in place.
    if (p_.project_files) p_.project_files->refresh_row_styles();
    if (p_.placement) p_.placement->_refresh_sequence_button_styles();
}

// Takes the theme from the combo's current index rather than from an argument, so the combo must
// already hold the new choice when this is called.
void Theme::change_theme_from_combo() {
    // Anything but index 1 means light: a missing profile bar, a missing combo, or the index -1 of
    // a combo with nothing selected.
    apply_theme(p_.profile_bar && p_.profile_bar->theme && p_.profile_bar->theme->currentIndex() == 1);
}

}  // namespace murvane::main
