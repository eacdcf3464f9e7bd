/*
 * Builds the shared combo box and foldable section, and finds the themed icon files. The section's
 * constructor and its toggle both go through set_collapsed, so the fold flag, the height limits
 * and the button text change together. The icon calls go from a name to a file path to a QIcon.
 * set_unified_icon also leaves the name on the button as a dynamic property, which
 * refresh_unified_icons reads later to load the same icon from the other theme's set.
 */
#include "ui/common_widgets.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform_paths.h"
#include "core/process.h"
#include "gui_base/i18n.h"
#include "ui/help_widgets.h"
#include "gui_base/qt_support.h"

namespace murvane::ui {

void FullClickComboBox::mousePressEvent(QMouseEvent* event) {
    qt_support::run_guarded("FullClickComboBox.mousePressEvent", [&] {
        if (event->button() == Qt::LeftButton) {
            // The left press is used up here; handing it to QComboBox as well would make the base
            // class act on the same press a second time.
            showPopup();
            event->accept();
            return;
        }
        QComboBox::mousePressEvent(event);
    });
}

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* content_widget, const QString& lang)
    : QWidget(nullptr), content(content_widget), title_(title), lang_(lang) {
    setObjectName(QStringLiteral("collapsibleSection"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The section sets its own height limits; its layout must not pin them while the section
    // is still a parentless window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    header = new QFrame(this);
    header->setObjectName(QStringLiteral("collapsibleHeader"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(12, 8, 10, 8);
    header_layout->setSpacing(8);

    title_label = new QLabel(title_, header);
    title_label->setObjectName(QStringLiteral("collapsibleTitle"));
    toggle_button = new QPushButton(header);
    toggle_button->setObjectName(QStringLiteral("collapsibleToggle"));
    toggle_button->setFixedSize(32, 28);

    connect_button(toggle_button, [this] { toggle_collapsed(); });

    header_layout->addWidget(title_label, 1);
    header_layout->addWidget(toggle_button, 0, Qt::AlignRight);
    layout->addWidget(header);
    if (content != nullptr) layout->addWidget(content);

    // Comes last because it reads the header's size hint and writes to the toggle button, so both
    // must exist. It also gives the button its first text and tooltip.
    set_collapsed(false);
}

void CollapsibleSection::set_title(const QString& title) {
    title_ = title;
    title_label->setText(title_);
}

void CollapsibleSection::retranslate(const QString& lang) {
    lang_ = lang;
    update_toggle_tooltip();
}

void CollapsibleSection::update_toggle_tooltip() {
    toggle_button->setToolTip(i18n::t(lang_, collapsed_ ? QStringLiteral("expand") : QStringLiteral("collapse")));
}

void CollapsibleSection::set_expanded_minimum_height(int value) {
    expanded_min_height_ = std::max(0, value);
    // While folded, the number is only stored, since a larger minimum would stretch the header
    // bar; set_collapsed applies it at the next unfold. A negative value such as -20 counts as 0.
    if (!collapsed_) setMinimumHeight(expanded_min_height_);
}

void CollapsibleSection::toggle_collapsed() {
    set_collapsed(!collapsed_);
}

void CollapsibleSection::set_collapsed(bool collapsed) {
    collapsed_ = collapsed;
    if (content != nullptr) content->setVisible(!collapsed_);
    toggle_button->setText(collapsed_ ? QStringLiteral("+") : QStringLiteral("\u2212"));
    update_toggle_tooltip();
    const int header_height = header->sizeHint().height();
    if (collapsed_) {
        // Equal minimum and maximum heights pin the folded section, so a stretching parent layout
        // cannot give it spare room. Unfolding has to lift both limits again.
        setMinimumHeight(header_height);
        setMaximumHeight(header_height);
    } else {
        setMinimumHeight(expanded_min_height_);
        setMaximumHeight(QWIDGETSIZE_LIMIT);
    }
    adjustSize();
    updateGeometry();
}

QString icon_directory() {
    const auto folder = platform_paths::resolve(process::executable_dir() / "qt_ui" / "icons");
    return QString::fromStdString(folder.string());
}

QString unified_icon_path(const QString& name, std::optional<bool> dark) {
    if (!dark.has_value()) {
        const QCoreApplication* app = QCoreApplication::instance();
        dark = app != nullptr && app->property("darkTheme").toBool();
    }
    const QString suffix = *dark ? QStringLiteral("dark") : QStringLiteral("light");
    // For example, the name "save" with dark set ends in /unified/save_dark.svg.
    return icon_directory() + QStringLiteral("/unified/") + name + u'_' + suffix + QStringLiteral(".svg");
}

QIcon unified_icon(const QString& name, std::optional<bool> dark) {
    return QIcon(unified_icon_path(name, dark));
}

namespace {
constexpr const char* UNIFIED_ICON_PROPERTY = "unifiedIcon";
}

void set_unified_icon(QAbstractButton* button, const QString& name, std::optional<bool> dark) {
    button->setProperty(UNIFIED_ICON_PROPERTY, name);
    button->setIcon(unified_icon(name, dark));
}

void refresh_unified_icons(QWidget* root, bool dark) {
    if (!root) return;
    // findChildren searches the whole subtree but does not include root itself. A button without
    // the property yields an empty name and keeps the icon it has.
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        const QString name = button->property(UNIFIED_ICON_PROPERTY).toString();
        if (!name.isEmpty()) button->setIcon(unified_icon(name, dark));
    }
}

}  // namespace murvane::ui
