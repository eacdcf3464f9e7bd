#pragma once
// Small shared widgets: the combo box that opens on any click, the foldable section, and the one
// locator of the interface icons.
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>

namespace murvane::ui {

// Largest widget size Qt allows (2^24 - 1), the "no limit" of a maximum height or width.
inline constexpr int QWIDGETSIZE_LIMIT = 16777215;

// A combo box whose list opens on a left click anywhere in its field.
class FullClickComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A titled frame with a fold button; folded, it shrinks to the height of its header.
class CollapsibleSection : public QWidget {
    Q_OBJECT

public:
    CollapsibleSection(const QString& title, QWidget* content, const QString& lang = QStringLiteral("ru"));

    void set_title(const QString& title);
    void retranslate(const QString& lang);
    void set_expanded_minimum_height(int value);
    void toggle_collapsed();
    void set_collapsed(bool collapsed);

    const QString& title() const { return title_; }
    const QString& lang() const { return lang_; }
    bool collapsed() const { return collapsed_; }
    int expanded_min_height() const { return expanded_min_height_; }

    QWidget* content = nullptr;
    QFrame* header = nullptr;
    QLabel* title_label = nullptr;
    QPushButton* toggle_button = nullptr;

private:
    void update_toggle_tooltip();

    QString title_;
    QString lang_;
    bool collapsed_ = false;
    int expanded_min_height_ = 0;
};

// The absolute interface icon folder, links resolved: <program folder>/qt_ui/icons.
QString icon_directory();
// The file of a themed icon: <icon folder>/unified/<name>_<dark|light>.svg. Without `dark`, the
// application's "darkTheme" property decides (unset or no application: light).
QString unified_icon_path(const QString& name, std::optional<bool> dark = std::nullopt);
// The themed outline icon of `name`; a missing file gives an empty icon.
QIcon unified_icon(const QString& name, std::optional<bool> dark = std::nullopt);
// Gives `button` the themed icon of `name` and remembers the name, so that
// refresh_unified_icons can switch it to another theme's set.
void set_unified_icon(QAbstractButton* button, const QString& name, std::optional<bool> dark = std::nullopt);
// Every button under `root` given its icon by set_unified_icon gets the icon of `dark`'s set.
void refresh_unified_icons(QWidget* root, bool dark);

}  // namespace murvane::ui
