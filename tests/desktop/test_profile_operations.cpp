/*
 * Drives the profile manager, settings hub and partners dialogs by setting their widgets and
 * calling their methods, then compares the result with what is stored on disk. The profile tests
 * each build a fresh library folder, open a dialog on its manager and replace the dialog's
 * message, name, file and choice prompts with lambdas, so no modal window waits for a user. Those
 * lambdas read local variables when they are called, so a test sets the answer first and triggers
 * the action afterwards. The later tests use a real main window or a dialog alone, and follow
 * values from the hub to the dock and preferences file, or take pictures of the dialogs.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "units/recovery_service.h"
#include "core/digest.h"
#include "core/json_io.h"
#include "core/profile_manager.h"
#include "gui_test_support.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"

namespace fs = std::filesystem;
using namespace murvane;
using json_io::Json;
using ui::FieldSpec;
using ui::ProfileManagerDialog;

namespace {

// Binary mode keeps the bytes as they are on disk, which the check for '\r' in an exported file
// depends on. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is closed when the function returns, so the dialog
// or a digest can read the full text straight away.
void spit(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// One profile library in its own folder under the test data directory. Tests pass different names,
// so their profiles do not mix.
struct Library {
    fs::path root;
    std::unique_ptr<profiles::ProfileManager> manager;
    explicit Library(const std::string& name) : root(gui_test::data_dir() / ("ops_" + name)) {
        // Profiles left by an earlier run would change the lists and make names count as taken, so
        // the folder is emptied before the manager is built on it.
        fs::remove_all(root);
        fs::create_directories(root);
        manager = std::make_unique<profiles::ProfileManager>(root, "en", root / "profiles");
    }
};

// Every box the dialog would show, answered by the test.
struct Boxes {
    // One recorded box. The button set offered to the user is not kept.
    struct Shown {
        QMessageBox::Icon icon;
        QString title, text;
    };
    // In order of appearance, so back() is the latest box. Tests clear it before an action when
    // they want to count the boxes of that action alone.
    std::vector<Shown> shown;
    // Returned for each box, plain messages included, until the test changes it.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // Optional hook that runs while the dialog is still waiting for the answer, to change files
    // between the question and the reply.
    std::function<void()> while_open;
    // The lambda keeps a pointer to this object, so the object must stay in place for as long as
    // the dialog may show a box.
    void attach(ProfileManagerDialog& dialog) {
        dialog.message_box = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons) {
            // Recorded before the hook runs, so the hook can already see the question that
            // triggered it.
            shown.push_back({icon, title, text});
            if (while_open) while_open();
            return answer;
        };
    }
};

// Picks the category first, because the item list is searched for the name afterwards. The name
// must match exactly one item. A failed assertion returns from this helper only, and the calling
// test goes on.
void select(ProfileManagerDialog& dialog, const char* category_key, const QString& name) {
    dialog.categories->setCurrentRow(int(ProfileManagerDialog::CATEGORY_KEYS.indexOf(category_key)));
    const auto found = dialog.items->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    dialog.items->setCurrentItem(found.front());
}

// Keeps the order of list_profiles, so front() and back() in the tests mean the first and last
// name the manager lists.
QStringList names_of(const profiles::ProfileManager& manager, const char* category) {
    QStringList names;
    for (const auto& name : manager.list_profiles(category)) names << QString::fromStdString(name);
    return names;
}

}  // namespace

// Builds editors directly from stored values first, then repeats the trip through a selected
// profile and a real save.
TEST(ProfileOperations, EditorsShowAndReadBackStoredValues) {
    Library library("editors");
    ProfileManagerDialog dialog(*library.manager, "en");
    // Finds the schema row of a key. An unknown key throws, so a renamed field stops the test
    // instead of checking some other editor.
    const auto spec = [](const char* category, const char* key) {
        for (const FieldSpec& row : ProfileManagerDialog::FIELD_SCHEMAS.at(category))
            if (row.key == key) return row;
        throw std::runtime_error(key);
    };
    // A stored value and what the editor must give back without any user input. A null Json stands
    // for a key that is absent from the record.
    struct Case {
        const char* category;
        const char* key;
        Json stored;
        Json read_back;
    };
    // Odd input is brought into range or replaced by a default: 90000.0 comes back as 50000.0,
    // text is trimmed, the number 0 in a text field becomes an empty string, and "yes" ticks a
    // check box.
    const Case cases[] = {
        {"printer", "controller", Json(), ""},
        {"printer", "controller", 0, ""},
        {"printer", "controller", "  Ctl 5 ", "Ctl 5"},
        {"printer", "workspace_x_mm", Json(), 10.0},      // absent: raised to the minimum
        {"printer", "workspace_x_mm", 90000.0, 50000.0},  // above the maximum
        {"printer", "workspace_x_mm", "1234.5", 1234.5},  // a number written as text
        {"material", "pump_start_delay_ms", 250.0, 250},
        {"material", "pump_start_delay_ms", Json(), 0},
        {"process", "group_mode", Json(), "none"},
        {"process", "group_mode", "grid", "grid"},
        {"process", "group_mode", "spiral", "none"},  // not listed: first item
        {"printer", "supports_arcs", Json(), false},
        {"printer", "supports_arcs", "yes", true},
        {"printer", "supports_arcs", 0, false},
    };
    for (const Case& c : cases) {
        // Puts the key and the stored value into the failure message, as several cases share one
        // key.
        SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
        std::unique_ptr<QWidget> editor(dialog._make_editor(spec(c.category, c.key), c.stored));
        EXPECT_EQ(editor->minimumWidth(), 180);
        EXPECT_EQ(editor->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(editor->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        const Json value = dialog._editor_value(editor.get());
        EXPECT_EQ(value, c.read_back);
        // Number comparison can treat 250 and 250.0 as equal, so the type is checked separately.
        // The pump delay is stored as 250.0 and must come back as an integer.
        EXPECT_EQ(value.type(), c.read_back.type());
    }
    // A choice shows its label, keeps the stored word as data.
    std::unique_ptr<QWidget> combo(dialog._make_editor(spec("process", "seam_mode"), "fixed"));
    EXPECT_EQ(qobject_cast<QComboBox*>(combo.get())->currentText(), "Fixed point");
    // A plain widget is not one of the editor kinds, so reading it gives null. The combo is its
    // parent and deletes it.
    EXPECT_TRUE(dialog._editor_value(new QWidget(combo.get())).is_null());

    // Saving writes the editors and keeps keys without an editor.
    const QString material = names_of(*library.manager, "material").front();
    // Starts from a complete stored record, so that just the two keys changed below differ from
    // the original.
    Json record = library.manager->load("material", material.toStdString());
    record["maximum_overhang_angle_deg"] = 33.5;
    record["pump_start_delay_ms"] = 250.0;
    // Stored before the profile is selected, so the editors are filled from the changed values.
    library.manager->save("material", material.toStdString(), record);
    select(dialog, "material_profiles", material);
    EXPECT_EQ(dialog.editor_title->text(), material + " — material");
    ASSERT_EQ(dialog.editors.size(), 8u);
    // Created after the selection, so it counts the signals of the save alone.
    QSignalSpy changed(&dialog, &ProfileManagerDialog::changed);
    dialog.save_current_fields();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(dialog.editor_title->text(), material + " — saved");
    const Json saved = library.manager->load("material", material.toStdString());
    EXPECT_EQ(saved["maximum_overhang_angle_deg"], 33.5);
    // The record held 250.0. The trip through the integer editor must write 250 as an integer.
    EXPECT_TRUE(saved["pump_start_delay_ms"].is_number_integer());
    EXPECT_EQ(saved["pump_start_delay_ms"], 250);
}

// Walks one script through its states in order: unverified, question refused, trusted, revoked,
// swapped during the question, deleted. Each step starts from the state the previous one left, so
// the order matters.
TEST(ProfileOperations, TrustGrantRevokeAndSwappedScriptRefused) {
    Library library("trust");
    const fs::path source = library.root / "Mill.py";
    spit(source, "print('mill')\n");
    // The import returns the profile name and the path of the script it refers to. The later steps
    // change or delete the file at that path, not Mill.py.
    const auto [name, script] = library.manager->import_postprocessor_script(source);
    ProfileManagerDialog dialog(*library.manager, "en");
    Boxes boxes;
    boxes.attach(dialog);
    // Selecting the profile builds the trust label and button that are read below.
    select(dialog, "postprocessor_profiles", QString::fromStdString(name));
    QSignalSpy changed(&dialog, &ProfileManagerDialog::changed);
    ASSERT_NE(dialog.trust_status_label, nullptr);
    EXPECT_EQ(dialog.editor_form->rowCount(), 5);
    EXPECT_EQ(dialog.trust_status_label->text(), "Unverified");
    EXPECT_EQ(dialog.trust_status_label->styleSheet(), "font-weight:700; color:#B54708;");
    EXPECT_EQ(dialog.trust_button->text(), "Trust this file");
    EXPECT_FALSE(dialog.save_fields_button->isVisible());

    // Refused question: nothing stored.
    boxes.answer = QMessageBox::No;
    dialog.trust_button->click();
    EXPECT_EQ(library.manager->load("postprocessor", name)["trust_status"], "unverified");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Postprocessor trust");
    // Taken while the script still has its imported content. After the swap further down, this is
    // the old digest.
    const QString sha = QString::fromStdString(digest::file_sha256(script));
    EXPECT_TRUE(boxes.shown[0].text.contains("SHA-256: " + sha + "\n\nTrust this file?"));

    boxes.answer = QMessageBox::Yes;
    dialog.trust_button->click();
    EXPECT_EQ(dialog.trust_status_label->text(), "Trusted");
    EXPECT_EQ(dialog.trust_status_label->styleSheet(), "font-weight:700; color:#16823B;");
    EXPECT_EQ(dialog.trust_button->text(), "Revoke trust");
    // One signal for the grant. The refused question before it sent none, otherwise this would be
    // 2.
    EXPECT_EQ(changed.count(), 1);

    // Revoking asks nothing.
    const std::size_t asked = boxes.shown.size();
    dialog.trust_button->click();
    EXPECT_EQ(boxes.shown.size(), asked);
    EXPECT_EQ(dialog.trust_status_label->text(), "Unverified");
    // Revoking changes the status but leaves the script's digest in the record.
    EXPECT_EQ(library.manager->load("postprocessor", name)["script_sha256"], sha.toStdString());
    EXPECT_EQ(changed.count(), 2);

    // The script is swapped while the question shows the old digest: the pin is refused.
    boxes.while_open = [&] { spit(script, "import os\nos.remove('x')\n"); };
    // The answer is still Yes, so the grant fails because of the changed file and not because of
    // the user's reply.
    dialog.trust_button->click();
    // Left in place, the hook would write the script again during the box shown for the deleted
    // file below.
    boxes.while_open = nullptr;
    EXPECT_EQ(library.manager->load("postprocessor", name)["trust_status"], "unverified");
    // Asks the manager as well as the stored word, since its verdict is worked out apart from the
    // label in the dialog.
    EXPECT_FALSE(library.manager->postprocessor_security_status(library.manager->load("postprocessor", name)).trusted);
    // Differs from the "Unverified" shown after revoking: here the script no longer matches the
    // recorded digest.
    EXPECT_EQ(dialog.trust_status_label->text(), "File changed");
    EXPECT_EQ(dialog.trust_status_label->styleSheet(), "font-weight:700; color:#B54708;");
    EXPECT_EQ(dialog.trust_button->text(), "Trust this file");
    // The refused grant must not announce a change, so the count stays at the grant and the
    // revocation.
    EXPECT_EQ(changed.count(), 2);

    // A missing script: the message, nothing stored.
    fs::remove(script);
    // The file was deleted without the dialog's knowledge, so the profile is loaded again to
    // refresh the form.
    dialog.load_selected_profile();
    EXPECT_EQ(qobject_cast<QLabel*>(dialog.editor_form->itemAt(0, QFormLayout::FieldRole)->widget())->text(),
              "Postprocessor file not found.");
    boxes.shown.clear();
    dialog.trust_button->click();
    // Exactly one box: the error appears without a trust question before it.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown[0].text, "Postprocessor file not found.");
}

// All actions run on one library, and later steps rely on the profiles made earlier: "mix" is the
// taken name for the rename, and "Mix" is the source for the duplicate.
TEST(ProfileOperations, NameRulesForCreateDuplicateRename) {
    Library library("names");
    ProfileManagerDialog dialog(*library.manager, "en");
    Boxes boxes;
    boxes.attach(dialog);
    // Title and proposed name of each prompt, recorded even when the prompt is then cancelled.
    std::vector<std::pair<QString, QString>> prompts;
    // What the user enters; an empty optional stands for cancelling the prompt.
    std::optional<QString> typed;
    dialog.name_prompt = [&](QWidget*, const QString& title, const QString& initial) {
        prompts.emplace_back(title, initial);
        return typed;
    };
    select(dialog, "material_profiles", names_of(*library.manager, "material").front());
    const QString first = names_of(*library.manager, "material").front();
    // Read before anything is created, as the reference for the values a new material must
    // inherit.
    const Json template_record = library.manager->load("material", first.toStdString());
    QSignalSpy changed(&dialog, &ProfileManagerDialog::changed);

    struct Step {
        const char* action;
        QString typed;
        QString warning;  // expected warning text, empty for none
        bool stored;
    };
    // Run in order. " mix " is trimmed to "mix"; "Mix" differs in case and counts as a new name;
    // the second "Mix" is an exact repeat and is refused. A tab inside the name gives a warning,
    // while a name of spaces alone ends quietly with nothing stored.
    const Step steps[] = {
        {"create", " mix ", "", true},
        {"create", "Mix", "", true},
        {"create", "Mix", "A profile with this name already exists.", false},
        {"create", "a\tb", "The profile name contains invalid characters.", false},
        {"create", "   ", "", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed.toStdString());
        boxes.shown.clear();
        // The count grows over the whole loop, so each step compares with its own starting value.
        const int before = changed.count();
        typed = step.typed;
        dialog.create_profile();
        EXPECT_EQ(changed.count(), before + (step.stored ? 1 : 0));
        if (step.warning.isEmpty()) EXPECT_TRUE(boxes.shown.empty());
        else {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, step.warning);
            EXPECT_EQ(boxes.shown[0].title, "Create");
        }
    }
    const QStringList materials = names_of(*library.manager, "material");
    EXPECT_TRUE(materials.contains("mix"));
    EXPECT_TRUE(materials.contains("Mix"));
    EXPECT_EQ(dialog.current_name(), "Mix");  // create selects the new profile
    Json mix = library.manager->load("material", "Mix");
    // The flow multiplier matches the first material's, although "mix" was created in between.
    EXPECT_EQ(mix["flow_multiplier"], template_record["flow_multiplier"]);

    // Duplicate proposes " Copy" and keeps the source selected.
    typed = std::nullopt;
    // Cancelled on purpose: this call is made to capture the proposed name.
    dialog.duplicate_profile();
    EXPECT_EQ(prompts.back(), std::make_pair(QString("Duplicate"), QString("Mix Copy")));
    typed = QString("Mix Copy");
    dialog.duplicate_profile();
    EXPECT_EQ(dialog.current_name(), "Mix");
    EXPECT_TRUE(names_of(*library.manager, "material").contains("Mix Copy"));
    boxes.shown.clear();
    // "Mix Copy" exists from the call before, so typing it again must give the warning under the
    // duplicate title.
    dialog.duplicate_profile();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Duplicate");

    // Rename: unchanged name does nothing, a taken one warns, mix → MIX is accepted.
    const int before = changed.count();
    typed = QString("Mix");
    dialog.rename_profile();
    EXPECT_EQ(changed.count(), before);
    // Created by the first step above, so this exact name is taken.
    typed = QString("mix");
    boxes.shown.clear();
    dialog.rename_profile();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Rename");
    // No profile has this exact spelling. Differing in case from both "mix" and "Mix" does not
    // block the rename.
    typed = QString("MIX");
    dialog.rename_profile();
    EXPECT_FALSE(names_of(*library.manager, "material").contains("Mix"));
    EXPECT_TRUE(names_of(*library.manager, "material").contains("MIX"));

    // Delete asks; No keeps the profile, Yes removes it.
    select(dialog, "material_profiles", "MIX");
    boxes.answer = QMessageBox::No;
    dialog.delete_profile();
    EXPECT_TRUE(names_of(*library.manager, "material").contains("MIX"));
    EXPECT_EQ(boxes.shown.back().text, "Delete profile “MIX”?");
    boxes.answer = QMessageBox::Yes;
    dialog.delete_profile();
    EXPECT_FALSE(names_of(*library.manager, "material").contains("MIX"));

    // Create in an empty category stores only name and category.
    for (const auto& name : library.manager->list_profiles("nozzle")) library.manager->delete_("nozzle", name);
    // Row 1 is the nozzle category. It is opened after the manager has emptied it, so there is no
    // profile to copy from.
    dialog.categories->setCurrentRow(1);
    typed = QString("N1");
    dialog.create_profile();
    const Json created = library.manager->load("nozzle", "N1");
    // With no profile as a template, the record holds just two keys.
    EXPECT_EQ(created.size(), 2u) << created.dump();
    EXPECT_EQ(dialog.current_name(), "N1");
}

// Covers the file names as well as the contents: a JSON export appends its suffix to the chosen
// name, while a script export replaces the suffix.
TEST(ProfileOperations, SingleImportAndExportFollowTheSuffixRules) {
    Library library("single");
    ProfileManagerDialog dialog(*library.manager, "en");
    Boxes boxes;
    boxes.attach(dialog);
    // The path the file prompt returns next; set before each import or export.
    QString chosen;
    std::vector<std::tuple<bool, QString, QString, QString>> asked;
    dialog.file_prompt = [&](QWidget*, bool save, const QString& caption, const QString& proposal, const QString& filter) {
        asked.emplace_back(save, caption, proposal, filter);
        return chosen;
    };
    const QString nozzle = names_of(*library.manager, "nozzle").front();
    select(dialog, "nozzle_profiles", nozzle);

    chosen = QString::fromStdString((library.root / "x.txt").string());
    dialog.export_profile();
    EXPECT_EQ(std::get<2>(asked.back()), nozzle + ".json");
    EXPECT_EQ(std::get<3>(asked.back()), "JSON (*.json)");
    // The chosen "x.txt" keeps its own suffix and gains another.
    const fs::path written = library.root / "x.txt.json";
    ASSERT_TRUE(fs::exists(written));
    const std::string text = slurp(written);
    // The export is the stored record byte for byte in the pretty format, without a closing
    // newline or carriage returns on any platform.
    EXPECT_EQ(text, json_io::dumps_pretty(library.manager->load("nozzle", nozzle.toStdString())));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // Import it back under another name; the system markers do not survive.
    Json record = json_io::loads(text);
    record["bundled_default"] = true;
    // Two dots in the file name show that just the last suffix is dropped for the proposed name:
    // "a.b.json" gives "a.b".
    spit(library.root / "a.b.json", json_io::dumps_pretty(Json{{"diameter_mm", 42.0}, {"bundled_default", true}}));
    chosen = QString::fromStdString((library.root / "a.b.json").string());
    std::vector<QString> proposals;
    // Accepts whatever name the dialog proposes, so the profile is stored under that proposal.
    dialog.name_prompt = [&](QWidget*, const QString&, const QString& initial) {
        proposals.push_back(initial);
        return std::optional<QString>(initial);
    };
    dialog.import_profile();
    EXPECT_EQ(std::get<3>(asked.back()), "JSON (*.json);;All files (*.*)");
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0], "a.b");
    const Json imported = library.manager->load("nozzle", "a.b");
    EXPECT_EQ(imported["diameter_mm"], 42.0);
    EXPECT_FALSE(imported.contains("bundled_default"));
    // Importing a JSON profile leaves the selection on the nozzle exported earlier, unlike the
    // script import below, which selects the new profile.
    EXPECT_EQ(dialog.current_name(), nozzle);

    // A list is refused with the import box.
    spit(library.root / "list.json", "[1, 2]");
    chosen = QString::fromStdString((library.root / "list.json").string());
    boxes.shown.clear();
    dialog.import_profile();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Import");
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);

    // A script goes to the script import and is exported as x.py.
    spit(library.root / "Cut.py", "print('cut')\n");
    chosen = QString::fromStdString((library.root / "Cut.py").string());
    // The category decides which file types are offered, so a postprocessor must be selected
    // before the import.
    select(dialog, "postprocessor_profiles", names_of(*library.manager, "postprocessor").front());
    boxes.shown.clear();
    dialog.import_profile();
    EXPECT_EQ(std::get<3>(asked.back()),
              "Postprocessor files (*.py *.json);;Python (*.py);;JSON (*.json);;All files (*.*)");
    EXPECT_EQ(dialog.current_name(), "Cut");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Postprocessor imported");
    // The digest in the message is compared with that of the file the user picked.
    EXPECT_TRUE(boxes.shown[0].text.endsWith(
        "SHA-256: " + QString::fromStdString(digest::file_sha256(library.root / "Cut.py"))));
    chosen = QString::fromStdString((library.root / "x.txt").string());
    dialog.export_profile();
    EXPECT_EQ(std::get<2>(asked.back()), "Cut.py");
    EXPECT_EQ(std::get<3>(asked.back()), "Python (*.py)");
    // The same "x.txt" now becomes "x.py", holding the text of the imported script.
    EXPECT_EQ(slurp(library.root / "x.py"), "print('cut')\n");
}

// Exports a package from one library and installs it in another, where one name is already in use.
// The same importer is then used for a damaged package and for an export with an empty category.
TEST(ProfileOperations, PackageRoundTripSelectsItsFiveProfiles) {
    Library source("package_source");
    // The initial selection names a material that the library does not hold. The choice dialog
    // must fall back to the first material instead.
    ProfileManagerDialog exporter(*source.manager, "en", std::map<QString, QString>{{"material", "gone"}});
    Boxes boxes;
    boxes.attach(exporter);
    // The wrong suffix is deliberate: the package must be written as "set.zip".
    const fs::path target = source.root / "set.json";
    exporter.file_prompt = [&](QWidget*, bool, const QString&, const QString& proposal, const QString& filter) {
        EXPECT_EQ(proposal, "Concrete Printer Profile.zip");
        EXPECT_EQ(filter, "ZIP (*.zip)");
        return QString::fromStdString(target.string());
    };
    std::map<std::string, QString> shown_choice;
    // Stands in for running the dialog: it reads the preselected names, fills in the description
    // and accepts.
    exporter.run_choice_dialog = [&](QDialog& choice) {
        EXPECT_EQ(choice.minimumWidth(), 520);
        for (const char* category : {"printer", "nozzle", "material", "process", "postprocessor"}) {
            auto* combo = choice.findChild<QComboBox*>(category);
            // The lambda returns an int, so a fatal assertion cannot be used here. The failure is
            // recorded and the loop goes on, which also avoids reading through a null pointer.
            if (!combo) {
                ADD_FAILURE() << category;
                continue;
            }
            shown_choice[category] = combo->currentText();
        }
        // This text travels inside the package and must reappear in the message after the import.
        choice.findChild<QPlainTextEdit*>("packageDescription")->setPlainText("Site set");
        return int(QDialog::Accepted);
    };
    exporter.export_profile_package();
    ASSERT_EQ(boxes.shown.size(), 1u);
    const fs::path zip = source.root / "set.zip";
    EXPECT_EQ(boxes.shown[0].text, "Package saved:\n" + QString::fromStdString(zip.string()));
    EXPECT_EQ(shown_choice["material"], names_of(*source.manager, "material").front());
    // The dialog began with one selected category; accepting the export fills in the other four.
    EXPECT_EQ(exporter.selected_profiles.size(), 5u);

    Library fresh("package_fresh");
    // Take the nozzle name so that the package's profile is installed under another one.
    Json other = Json::object();
    other["diameter_mm"] = 3.0;
    // The same name with a different diameter, so the packaged nozzle cannot count as already
    // installed.
    fresh.manager->save("nozzle", shown_choice["nozzle"].toStdString(), other);
    ProfileManagerDialog importer(*fresh.manager, "en");
    Boxes import_boxes;
    import_boxes.attach(importer);
    importer.file_prompt = [&](QWidget*, bool, const QString&, const QString&, const QString&) {
        return QString::fromStdString(zip.string());
    };
    QSignalSpy changed(&importer, &ProfileManagerDialog::changed);
    importer.import_profile_package();
    // One signal for the whole package, not one for each of the five profiles.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(import_boxes.shown.size(), 1u);
    EXPECT_EQ(import_boxes.shown[0].text, "Package installed. Profiles were selected automatically.\n\nSite set");
    ASSERT_EQ(importer.imported_package_profiles.size(), 5u);
    // The map holds the names actually used on installing, so each must be both selected and
    // present in the library.
    for (const auto& [category, name] : importer.imported_package_profiles) {
        EXPECT_EQ(importer.selected_profiles.at(category), name);
        EXPECT_TRUE(names_of(*fresh.manager, category.toUtf8().constData()).contains(name)) << name.toStdString();
    }
    // The name in the package belongs to the 3.0 nozzle here, so the installed one has to differ.
    EXPECT_NE(importer.selected_profiles.at("nozzle"), shown_choice["nozzle"]);

    // A failed import keeps the earlier map.
    const auto before = importer.imported_package_profiles;
    spit(fresh.root / "bad.zip", "not a zip");
    importer.file_prompt = [&](QWidget*, bool, const QString&, const QString&, const QString&) {
        return QString::fromStdString((fresh.root / "bad.zip").string());
    };
    importer.import_profile_package();
    EXPECT_EQ(importer.imported_package_profiles, before);
    EXPECT_EQ(import_boxes.shown.back().icon, QMessageBox::Critical);
    // Still the count from the successful import: a failed one announces nothing.
    EXPECT_EQ(changed.count(), 1);

    // No postprocessor at all: the export names that category and opens nothing.
    for (const auto& name : fresh.manager->list_profiles("postprocessor")) fresh.manager->delete_("postprocessor", name);
    bool opened = false;
    // Rejects if it is opened after all, so the test would go on to report the failure without
    // writing a package.
    importer.run_choice_dialog = [&](QDialog&) {
        opened = true;
        return int(QDialog::Rejected);
    };
    importer.export_profile_package();
    EXPECT_FALSE(opened);
    EXPECT_EQ(import_boxes.shown.back().text, "No profile is available for category postprocessor.");
}

// Switches a dialog from Russian to English while a profile is selected, and checks that texts
// change but the selection stays.
TEST(ProfileOperations, RetranslateKeepsCategoryAndProfile) {
    Library library("retranslate");
    ProfileManagerDialog dialog(*library.manager, "ru");
    const QStringList materials = names_of(*library.manager, "material");
    ASSERT_GE(materials.size(), 1);
    // The last material rather than the first: if there are several, a selection that falls back
    // to the first row would be noticed.
    select(dialog, "material_profiles", materials.back());
    dialog.retranslate("en");
    EXPECT_EQ(dialog.categories->currentRow(), 2);
    EXPECT_EQ(dialog.current_name(), materials.back());
    EXPECT_EQ(dialog.categories->item(2)->text(), "Material profiles");
    EXPECT_EQ(dialog.buttons.at("duplicate")->text(), "Duplicate");
    EXPECT_EQ(dialog.windowTitle(), "Profile Manager");
    // The label side of a form row may be the QLabel itself or a widget that contains it. The cast
    // gives null in the second case, and the search below then looks inside.
    auto* label = qobject_cast<QLabel*>(dialog.editor_form->itemAt(0, QFormLayout::LabelRole)->widget());
    if (!label) {
        const QWidget* holder = dialog.editor_form->itemAt(0, QFormLayout::LabelRole)->widget();
        label = holder ? holder->findChild<QLabel*>() : nullptr;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Flow multiplier");
}

// ---- Settings hub, help, about, partners ----

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QScrollArea>
#include <QTimer>
#include <QtTest/QTest>

#include "window/main_window.h"
#include "units/theme.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "tests/desktop/window_parts.h"

// Changes values in the hub and looks for them in the dock, the recovery timer and the preferences
// file. The file is deleted before each stage, so its presence afterwards shows whether that stage
// wrote it.
TEST(SettingsHubControls, LimitsReachTheDockTimerAndPreferences) {
    main::MainWindow window;
    window.show();
    // The placement checks below use isVisible, which is false for a widget whose window is not
    // shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const fs::path prefs = window.folders.preferences_path;
    ui::SettingsDock& dock = *gui_test::parts(window).left.settings;
    dock.recovery_interval->setValue(10);
    dock.mesh_memory_limit_mb->setValue(2048);
    // Setting the dock's boxes above may have written the file, so it is removed after them and
    // before the hub is built.
    fs::remove(prefs);

    ui::SettingsHubDialog hub(window.settings_hub_host());
    EXPECT_EQ(hub.recovery_interval->value(), 10);
    EXPECT_EQ(hub.recovery_interval->suffix(), window.language() == "en" ? " min" : " мин");
    EXPECT_FALSE(fs::exists(prefs));  // building wrote nothing

    hub.recovery_interval->setValue(30);
    EXPECT_EQ(dock.recovery_interval->value(), 30);
    // The recovery timer follows the dock's box once the recovery service exists.
    if (window.recovery().recovery_timer) {
        // The box counts minutes and the timer milliseconds: 30 * 60 * 1000 = 1800000.
        EXPECT_EQ(window.recovery().recovery_timer->interval(), 30 * 60 * 1000);
    }
    ASSERT_TRUE(fs::exists(prefs));
    EXPECT_EQ(json_io::load_file(prefs)["recovery_interval_minutes"], 30);

    // One step is 256, so 2048 becomes 2304.
    hub.mesh_memory_limit->stepUp();
    EXPECT_EQ(hub.mesh_memory_limit->value(), 2304);
    EXPECT_EQ(dock.mesh_memory_limit_mb->value(), 2304);
    // Not a multiple of 256: the step applies to stepping, and an entered value is passed on
    // without rounding.
    hub.mesh_memory_limit->setValue(3000);
    EXPECT_EQ(dock.mesh_memory_limit_mb->value(), 3000);
    for (const auto& [box, low, high] : {std::tuple{hub.postprocessor_output_limit, 64, 16384},
                                         std::tuple{hub.postprocessor_timeout, 5, 600},
                                         std::tuple{hub.mesh_memory_limit, 256, 32768},
                                         std::tuple{hub.recovery_interval, 5, 60}}) {
        EXPECT_EQ(box->minimum(), low);
        EXPECT_EQ(box->maximum(), high);
    }

    // Unticking Placement hides the dock and writes nothing.
    fs::remove(prefs);
    // The panel must start ticked, otherwise unticking it would change nothing and the check would
    // prove nothing.
    ASSERT_TRUE(hub.placement_panel->isChecked());
    hub.placement_panel->setChecked(false);
    EXPECT_FALSE(gui_test::parts(window).right.placement->isVisible());
    EXPECT_FALSE(fs::exists(prefs));
    hub.placement_panel->setChecked(true);
    EXPECT_TRUE(gui_test::parts(window).right.placement->isVisible());

    // The theme follows the window and switches it at once, without a write of its own.
    window.theme().apply_theme(true);
    fs::remove(prefs);
    // A second hub, built after the switch to dark, because the combo's starting entry is what is
    // being checked: 1 is dark, 0 is light.
    ui::SettingsHubDialog dark_hub(window.settings_hub_host());
    EXPECT_EQ(dark_hub.theme_combo->currentIndex(), 1);
    dark_hub.theme_combo->setCurrentIndex(0);
    EXPECT_FALSE(window.dark());
    EXPECT_FALSE(fs::exists(prefs));
}

// Each language gets a new dialog, whose card starts expanded; two clicks collapse it and open it
// again.
TEST(PartnersDialogCard, PlaceholderCardExpandsAndCollapses) {
    for (const char* lang : {"ru", "en"}) {
        ui::PartnersDialog dialog(lang);
        ASSERT_EQ(dialog.partners.size(), 1u);
        EXPECT_EQ(dialog.partners[0].at("id"), "example");
        EXPECT_EQ(dialog.partners[0].at("domain"), "example.org");
        EXPECT_EQ(dialog.partners[0].at("url"), "https://example.org");
        ASSERT_EQ(dialog.partner_cards.size(), 1u);
        EXPECT_EQ(dialog.logo_label->text(), dialog.partners[0].at("name"));  // no logo file
        EXPECT_EQ(dialog.logo_label->size(), QSize(165, 110));
        auto* details = qobject_cast<QPushButton*>(dialog.partner_cards[0].at("details_button"));
        EXPECT_EQ(details->text(), QString(lang) == "ru" ? "Скрыть описание" : "Hide details");
        // The dialog is never shown, so isVisible would be false either way. isHidden reports the
        // label's own state.
        EXPECT_FALSE(dialog.description_label->isHidden());
        details->click();
        EXPECT_TRUE(dialog.description_label->isHidden());
        EXPECT_EQ(details->text(), QString(lang) == "ru" ? "Подробнее" : "Details");
        details->click();
        EXPECT_FALSE(dialog.description_label->isHidden());
    }
}

// Pictures of the four dialogs in both languages and themes, kept as artifacts.
TEST(DialogScreenshots, FourDialogsBothLanguagesAndThemes) {
    // Saving an image does not create folders. The path is relative to the working directory of
    // the test run.
    QDir().mkpath(QStringLiteral("artifacts"));
    main::MainWindow window;
    for (const bool dark : {false, true}) {
        window.theme().apply_theme(dark);
        for (const char* lang : {"ru", "en"}) {
            const QString tag = QString(lang) + (dark ? "_dark" : "_light");
            // Theme and language are set before the dialogs are built, so each one is created in
            // the combination its file name states.
            window.set_language(lang);
            // The dialogs are destroyed at the end of each language pass, before the window that
            // is the parent of three of them, so none is deleted twice.
            std::vector<std::pair<QString, std::unique_ptr<QDialog>>> dialogs;
            dialogs.emplace_back("help", std::make_unique<ui::HelpDialog>(lang, &window));
            dialogs.emplace_back("about", std::make_unique<ui::AboutDialog>(lang, &window));
            dialogs.emplace_back("settings", std::make_unique<ui::SettingsHubDialog>(window.settings_hub_host()));
            dialogs.emplace_back("partners", std::make_unique<ui::PartnersDialog>(lang, &window));
            for (auto& [name, dialog] : dialogs) {
                dialog->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
                // Lets pending layout and paint events run, so the picture shows the finished
                // dialog.
                QApplication::processEvents();
                const QImage shot = dialog->grab().toImage();
                ASSERT_FALSE(shot.isNull());
                EXPECT_TRUE(shot.save("artifacts/dialog_" + name + "_" + tag + ".png"));
                if (name == "partners") {
                    // The name was paired with this type when the list was filled, so the cast
                    // needs no check.
                    auto* partners = static_cast<ui::PartnersDialog*>(dialog.get());
                    const QWidget* card = partners->partner_cards[0].at("card");
                    // The picture covers the whole dialog, so the card's corner is converted to
                    // dialog coordinates.
                    const QPoint origin = card->mapTo(dialog.get(), QPoint(0, 0));
                    // The image is measured in device pixels and the widgets in logical ones. With
                    // a ratio of 2, the point (100, 40) is read at (200, 80).
                    const qreal ratio = shot.devicePixelRatio();
                    // Inside the card, clear of the rounded corner and of every label.
                    const QPoint inside = origin + QPoint(card->width() - 6, card->height() / 2);
                    EXPECT_EQ(shot.pixelColor(inside * ratio).name(), dark ? "#2b313a" : "#ffffff") << tag.toStdString();
                    // Middle of the card's top row, where the border is drawn and the rounded
                    // corners do not reach.
                    const QPoint edge = origin + QPoint(card->width() / 2, 0);
                    EXPECT_EQ(shot.pixelColor(edge * ratio).name(), dark ? "#4d5968" : "#b9c6d3") << tag.toStdString();
                }
                dialog->close();
            }
        }
    }
    // The loop ends in the dark theme, so the light one is put back.
    window.theme().apply_theme(false);
}
