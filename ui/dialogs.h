#pragma once
// The modal dialogs of the main window: settings hub, profile manager, shortcut help, about,
// partners catalogue, problem report options and the analysis report viewer. Each runs through
// its own event loop (exec).
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_io.h"

class QCheckBox;
class QFormLayout;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTextEdit;
class QWidget;

namespace murvane::profiles {
class ProfileManager;
}

namespace murvane::ui {

class FullClickComboBox;

// ---- Report files ----

// The ".txt" rule of a chosen report file name: the last suffix becomes ".txt" unless it already
// is one in any letter case; a name without a suffix gets ".txt" appended.
QString report_file_target(const QString& chosen);
// Writes the text as UTF-8 with a byte-order mark, nothing else added, through a temporary
// sibling. Throws errors::OSError (or a subclass) when the file cannot be written.
void write_report_file(const QString& path, const QString& text);

// ---- Help and about documents ----

using ShortcutPair = std::pair<QString, QString>;  // keys, caption
// "<tr><td><b>keys</b></td><td>caption</td></tr>" per pair, concatenated.
QString help_shortcut_rows(const std::vector<ShortcutPair>& pairs);
// "<li>text</li>" per text, concatenated.
QString about_item_list(const QStringList& texts);
// The help dialog's eight shortcut pairs in the language.
std::vector<ShortcutPair> help_shortcut_pairs(const QString& lang);
// The help view's whole HTML and the about document, in the language.
QString help_html(const QString& lang);
QString about_html(const QString& lang);

// ---- Settings hub ----

class SettingsDock;

// What the settings hub reads from and does to the window that opens it.
struct SettingsHubHost {
    QWidget* owner = nullptr;  // the dialog's parent
    QString language;
    bool dark = false;
    SettingsDock* settings = nullptr;  // the limits are read from and copied back to it
    QWidget* project_dock = nullptr;
    QWidget* placement_dock = nullptr;
    QWidget* log_dock = nullptr;
    std::function<void(bool dark)> apply_theme;
    std::function<void()> save_user_preferences;
    std::function<void()> open_profiles;
    std::function<void(const QString& language_name)> change_language;
    std::function<void()> open_app_settings;  // opens the hub again in the new language
};

class SettingsHubDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsHubDialog(SettingsHubHost host);

    const SettingsHubHost host;
    QString lang;
    QScrollArea* settings_scroll = nullptr;
    FullClickComboBox* language_combo = nullptr;
    FullClickComboBox* theme_combo = nullptr;
    QSpinBox* recovery_interval = nullptr;
    QSpinBox* mesh_memory_limit = nullptr;
    QSpinBox* postprocessor_timeout = nullptr;
    QSpinBox* postprocessor_output_limit = nullptr;
    QPushButton* profiles_button = nullptr;
    QCheckBox* project_panel = nullptr;
    QCheckBox* placement_panel = nullptr;
    QCheckBox* log_panel = nullptr;

    void _change_language(const QString& value);
};

// ---- Profile manager ----

// One editable profile field: key (also the label's text key), Russian caption, kind and, by
// kind, the range and decimals ("float"), the range ("int") or the allowed values ("choice").
struct FieldSpec {
    QString key;
    QString caption;
    QString kind;  // "text", "float", "int", "choice", "bool"
    double minimum = 0.0;
    double maximum = 0.0;
    int decimals = 0;
    QStringList values{};

    // Members of the row as a tuple: six for "float", five for "int", four for "choice", three otherwise.
    int member_count() const;
};

class ProfileManagerDialog : public QDialog {
    Q_OBJECT

public:
    static const QStringList CATEGORY_KEYS;
    static const std::map<QString, QString> CATEGORY_MAP;
    static const std::map<QString, std::vector<FieldSpec>> FIELD_SCHEMAS;

    // The name prompt behind _ask_name: (parent, title, initial) → entered text, or nothing when
    // cancelled. Replaceable so that no modal loop runs in tests.
    using NamePrompt = std::function<std::optional<QString>(QWidget*, const QString&, const QString&)>;
    static NamePrompt default_name_prompt();

    ProfileManagerDialog(profiles::ProfileManager& manager, const QString& lang = QStringLiteral("ru"),
                         const std::optional<std::map<QString, QString>>& selected_profiles = std::nullopt);

    QString lang;
    profiles::ProfileManager& manager;
    std::optional<QString> last_imported_postprocessor;
    std::map<QString, QString> selected_profiles;
    std::vector<std::pair<QString, QString>> imported_package_profiles;  // in installation order
    std::map<QString, QWidget*> editors;
    bool _loading = false;
    QListWidget* categories = nullptr;
    QStringList category_keys;
    QListWidget* items = nullptr;
    std::map<QString, QPushButton*> buttons;
    QPushButton* import_package_button = nullptr;
    QPushButton* export_package_button = nullptr;
    QLabel* editor_title = nullptr;
    QScrollArea* editor_scroll = nullptr;
    QWidget* editor_widget = nullptr;
    QFormLayout* editor_form = nullptr;
    QPushButton* save_fields_button = nullptr;
    NamePrompt name_prompt = default_name_prompt();

    // Message boxes, file choosers and the package choice dialog, replaceable so that no modal
    // loop runs in tests. message_box: (parent, icon, title, text, buttons) → the button pressed;
    // file_prompt: (parent, save, caption, proposed name, filter) → path, empty when cancelled.
    using MessagePrompt = std::function<QMessageBox::StandardButton(QWidget*, QMessageBox::Icon, const QString&,
                                                                    const QString&, QMessageBox::StandardButtons)>;
    using FilePrompt =
        std::function<QString(QWidget*, bool, const QString&, const QString&, const QString&)>;
    using ModalRun = std::function<int(QDialog&)>;
    MessagePrompt message_box;
    FilePrompt file_prompt;
    ModalRun run_choice_dialog;
    // The trust rows of a user script, null while other rows are shown.
    QLabel* trust_status_label = nullptr;
    QPushButton* trust_button = nullptr;

    QString current_category() const;
    std::optional<QString> current_name() const;
    void refresh();
    void _update_buttons();
    std::optional<QString> _ask_name(const QString& title, const QString& initial = QString());
    void clear_editor();
    QString _choice_label(const QString& value) const;
    QWidget* _make_editor(const FieldSpec& spec, const json_io::Json& value);
    void load_selected_profile();
    void add_postprocessor_rows(const json_io::Json& profile);
    void toggle_current_postprocessor_trust();
    json_io::Json _editor_value(QWidget* widget) const;
    void save_current_fields();
    void create_profile();
    void duplicate_profile();
    void rename_profile();
    void delete_profile();
    void import_profile();
    void export_profile();
    void export_profile_package();
    void import_profile_package();
    void retranslate(const QString& lang);

signals:
    void changed();
    // Sent before `changed` when a profile was renamed.
    void profile_renamed(const QString& category, const QString& old_name, const QString& new_name);
};

// ---- Help, about, partners ----

class HelpDialog : public QDialog {
    Q_OBJECT

public:
    explicit HelpDialog(const QString& lang = QStringLiteral("ru"), QWidget* parent = nullptr);
    QString lang;
};

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const QString& lang = QStringLiteral("ru"), QWidget* parent = nullptr);
    QString lang;
};

class PartnersDialog : public QDialog {
    Q_OBJECT

public:
    // Placeholder address of the catalogue's one partner.
    static inline const QString PARTNER_URL = QStringLiteral("https://example.org");

    explicit PartnersDialog(const QString& lang = QStringLiteral("ru"), QWidget* parent = nullptr);

    // The catalogue rows in the language: id, name, description, logo, url, domain.
    static std::vector<std::map<QString, QString>> catalogue(const QString& lang);

    QString lang;
    bool dark_theme = false;
    std::vector<std::map<QString, QString>> partners;
    // Per card: card, logo, name, domain, description, details_button, website_button.
    std::vector<std::map<QString, QWidget*>> partner_cards;

    std::pair<QFrame*, std::map<QString, QWidget*>> _create_partner_card(const std::map<QString, QString>& partner,
                                                                          bool expanded);
    QScrollArea* partners_scroll = nullptr;
    QLabel* logo_label = nullptr;
    QLabel* description_label = nullptr;
    QPushButton* website_button = nullptr;
    QLabel* website_address_label = nullptr;
};

// ---- Problem report ----

// Option key → include, always the nine keys in dialog order.
using ProblemReportOptions = std::vector<std::pair<std::string, bool>>;

class IssueReportDialog : public QDialog {
    Q_OBJECT

public:
    explicit IssueReportDialog(QWidget* parent = nullptr);

    QString lang;
    QTextEdit* description = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> options;

    ProblemReportOptions selected() const;
};

// ---- Analysis report ----

class AnalysisReportDialog : public QDialog {
    Q_OBJECT

public:
    // The save-file chooser behind _save_report: (parent, title, proposed name, filter) → path,
    // empty when cancelled. Replaceable so that no modal loop runs in tests.
    using SavePrompt = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

    explicit AnalysisReportDialog(const QString& text = QString(), QWidget* parent = nullptr);

    QString report_text;
    QPushButton* overhang_button = nullptr;
    SavePrompt save_prompt;

    void _save_report();
};

}  // namespace murvane::ui
