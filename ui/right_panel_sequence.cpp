// The placement dock's print sequence: the four mode buttons with the vase rule, the print order
// list, and the island levels with their editor. Changes made by the program run with the
// touched control's signals blocked, so the dock announces only what the operator did.
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "core/island_sequence.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;
using json_io::Json;

namespace {

// Two heights closer than this are one island level (the bound itself included).
constexpr double kSameLevel = 1e-6;

// The match is exact, so "RU" or "ru_RU" counts as not Russian and gets the English texts.
bool russian(const QString& lang) { return lang == QLatin1String("ru"); }

// The literals hold Cyrillic and signs outside Latin-1, so they are decoded as UTF-8.
QString pick(const QString& lang, const char* ru, const char* en) {
    return QString::fromUtf8(russian(lang) ? ru : en);
}

// Closeness does not chain: 0, 0.8e-6 and 1.6e-6 match pairwise as neighbours, while the first and
// the last do not. A NaN on either side compares false and so matches no level.
bool same_level(double a, double b) { return std::fabs(a - b) <= kSameLevel; }

// ---- mode buttons ----

struct ModeButton {
    // Borrowed from the dock, which may hand over null; the restyling skips such an entry.
    QPushButton* button;
    // A view of a string literal, which lives as long as the program, so the struct can be copied
    // freely.
    QLatin1String mode;
};

// Pairs each button with its mode word. The table is rebuilt on every call, so it follows the
// dock's current pointers, and the callers match entries by the word, not by position.
std::array<ModeButton, 4> mode_buttons(const PlacementDock& dock) {
    return {{{dock.sequence_by_layer, QLatin1String("by_layer")},
             {dock.sequence_sequential, QLatin1String("sequential")},
             {dock.sequence_batched, QLatin1String("batched")},
             {dock.sequence_islands, QLatin1String("islands")}}};
}

// The colours of one theme as style sheet texts. hover_bg serves unselected buttons alone, and
// selected_border also frames an unselected button under the pointer.
struct ButtonColours {
    const char* normal_bg;
    const char* normal_fg;
    const char* normal_border;
    const char* selected_bg;
    const char* selected_fg;
    const char* selected_border;
    const char* hover_bg;
};

constexpr ButtonColours kDarkButtons{"#2D333B", "#F0F3F6", "#59636E", "#263B4D", "#FFFFFF", "#42A5F5", "#343B44"};
constexpr ButtonColours kLightButtons{"#FFFFFF", "#20252B", "#AEB7C1", "#F5FAFF", "#163A59", "#1687D9", "#F4F7FA"};

// One sheet for both themes: a disabled button looks the same whichever palette is in force.
const char* const kDisabledButtonSheet =
    "QPushButton{background-color:#E4E8EC;color:#8A949E;border:1px solid #C6CDD4;border-radius:9px;"
    "padding:8px 10px;font-weight:600;}";

// The thicker border is paid for with less padding, so the text keeps its height when the
// selection moves: 3 + 6 = 9 px above and below here, against 1 + 8 = 9 px in normal_sheet.
QString selected_sheet(const ButtonColours& c) {
    return QStringLiteral("QPushButton{background-color:") + QLatin1String(c.selected_bg) + QStringLiteral(";color:") +
           QLatin1String(c.selected_fg) + QStringLiteral(";border:3px solid ") + QLatin1String(c.selected_border) +
           QStringLiteral(";border-radius:9px;padding:6px 9px;font-weight:700;}QPushButton:hover{background-color:") +
           QLatin1String(c.selected_bg) + QStringLiteral(";border-color:") + QLatin1String(c.selected_border) +
           QStringLiteral(";}");
}

// Hovering widens the border to 2 px and cuts the padding to 7px 9px, so the sums stay at 9 px
// vertically and 11 px horizontally and the caption does not jump under the pointer.
QString normal_sheet(const ButtonColours& c) {
    return QStringLiteral("QPushButton{background-color:") + QLatin1String(c.normal_bg) + QStringLiteral(";color:") +
           QLatin1String(c.normal_fg) + QStringLiteral(";border:1px solid ") + QLatin1String(c.normal_border) +
           QStringLiteral(";border-radius:9px;padding:8px 10px;font-weight:600;}QPushButton:hover{background-color:") +
           QLatin1String(c.hover_bg) + QStringLiteral(";border:2px solid ") + QLatin1String(c.selected_border) +
           QStringLiteral(";padding:7px 9px;}");
}

// The theme is the application's, never the dock's palette: a dock may carry a dark fallback
// palette under the light theme.
bool dark_theme() {
    // Without an application object, or with the property unset, the light colours are used.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->property("darkTheme").toBool();
}

// Step shared by a button press and a programmatic selection; `check` sets the checked states.
template <typename CheckButtons>
void apply_mode(PlacementDock& dock, const QString& mode, CheckButtons check) {
    // Stored before anything else, because the restyling at the end reads the mode back from here
    // and corrects the buttons' checked states by it.
    dock._print_sequence_mode_value = mode;
    // The order list with its arrows serves both one-at-a-time and batched printing; the batch
    // size row below belongs to batches alone.
    const bool order = mode == QLatin1String("sequential") || mode == QLatin1String("batched");
    const bool batch = mode == QLatin1String("batched");
    // Runs before the restyling, so that normally finds the checked states already right and has
    // only the sheets to change.
    check();
    dock.sequence_order_list->setVisible(order);
    dock.sequence_up_button->setVisible(order);
    dock.sequence_down_button->setVisible(order);
    dock.sequence_batch_label->setVisible(batch);
    dock.sequence_batch_layers->setVisible(batch);
    dock.island_section_host->setVisible(mode == QLatin1String("islands"));
    dock._refresh_sequence_button_styles();
}

// ---- order rows ----

// The file name of a path text: after the last forward or backward slash.
QString file_name_of(const QString& path) {
    // lastIndexOf gives -1 for a missing slash, so the larger result is the last separator of
    // either kind. In "a/b\c.stl" the slashes are at 1 and 3, the cut is 3 and the name is
    // "c.stl"; a path ending in a slash gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

// ---- island records ----

// A value as float() reads it: numbers, booleans and numeric texts.
std::optional<double> to_float(const QVariant& value) {
    // The stored type decides, not whether QVariant could convert: a list, a map or an invalid
    // value ends in the default branch instead of quietly becoming 0.
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? 1.0 : 0.0;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Float:
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::QString:
            // A text that is no number gives nothing, which makes read_center reject the whole
            // centre.
            return pynum::try_parse_float(qt_text::to_std(value.toString()));
        default:
            return std::nullopt;
    }
}

// The first two entries of a centre as floats; nothing when it is no list of two numbers.
std::optional<std::pair<double, double>> read_center(const QVariant& center) {
    // A list of texts is a type of its own in QVariant, so it is copied into the general form
    // before the entries are read.
    QVariantList entries;
    if (center.typeId() == QMetaType::QVariantList) entries = center.toList();
    else if (center.typeId() == QMetaType::QStringList)
        for (const QString& text : center.toStringList()) entries << text;
    else return std::nullopt;
    // Entries after the second are ignored, so a centre with a third coordinate is still accepted.
    if (entries.size() < 2) return std::nullopt;
    const auto x = to_float(entries[0]);
    const auto y = to_float(entries[1]);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

// A value that is no map turns into an empty one, and the lookup then yields an invalid QVariant,
// which read_center answers with nothing.
QVariant center_value(const QVariant& island) { return island.toMap().value(QStringLiteral("center")); }

// Where the arrangement measures an island from: its centre, or the origin without one.
std::pair<double, double> measured_center(const QVariant& island) {
    return read_center(center_value(island)).value_or(std::pair{0.0, 0.0});
}

// The items of a stored list as iterating `value or []` yields them: an array's entries; null,
// false, 0, a text or a record hold no records (their characters and keys are none); any other
// number, or true, is no list at all.
const Json& list_items(const Json& value) {
    // The result is a reference, either to this shared empty array or to the argument itself, so
    // the caller must keep the argument alive while it walks the items.
    static const Json none = Json::array();
    if (value.is_array()) return value;
    if (value.is_boolean()) {
        if (!value.get<bool>()) return none;
        throw IslandLevelsError("'bool' object is not iterable");
    }
    if (value.is_number()) {
        // Compared as a double, so 0, 0.0 and -0.0 all count as empty, while NaN differs from zero
        // and goes on to the throw.
        if (value.get<double>() == 0.0) return none;
        throw IslandLevelsError(value.is_number_float() ? "'float' object is not iterable" : "'int' object is not iterable");
    }
    return none;
}

// The first key wins by being present, whatever it holds: with both "height_mm" and "height" in
// the record, an unreadable "height_mm" is not replaced by "height". The pointer leads into the
// record and lasts no longer than it; null means neither key exists.
const Json* first_present(const Json& record, const char* key, const char* fallback) {
    auto it = record.find(key);
    if (it != record.end()) return &*it;
    it = record.find(fallback);
    return it != record.end() ? &*it : nullptr;
}

}  // namespace

// ---- print sequence mode ----

QString PlacementDock::vase_mode_note(const QString& lang) {
    // Shown as the tooltip of the by-layer button while set_vase_mode_active keeps that button
    // disabled.
    return pick(lang, "Недоступно в режиме вазы: выберите печать по одной, пакетами или островами.",
                "Unavailable in vase mode: choose one at a time, batches or islands.");
}

QString PlacementDock::print_sequence_mode() const { return _print_sequence_mode_value; }

// At least one layer per batch, whatever range the spin box was given.
int PlacementDock::print_sequence_batch_layers() const { return std::max(1, sequence_batch_layers->value()); }

// Turns the requested word into one the dock knows, applies it with the buttons silent, and then
// tells the outside. print_sequence_changed depends on emit_signal, but the record is reported
// either way unless a set_record is under way, which reports once at its own end.
void PlacementDock::set_print_sequence_mode(const QString& requested, bool emit_signal) {
    QString mode = QStringLiteral("by_layer");
    for (const char* known : {"islands", "batched", "sequential"})
        if (requested == QLatin1String(known)) {
            mode = QString::fromLatin1(known);
            break;
        }
    // Comes after the word has been normalised, so an unknown word under vase mode also ends as
    // "sequential": it first falls back to "by_layer" and is then replaced here.
    if (_vase_mode_active && mode == QLatin1String("by_layer")) mode = QStringLiteral("sequential");
    apply_mode(*this, mode, [this, &mode] {
        // The four are blocked together before the first is changed, because checking one button
        // of an exclusive group clears another, and that one would announce itself too.
        const QSignalBlocker b0(sequence_by_layer), b1(sequence_sequential), b2(sequence_batched),
            b3(sequence_islands);
        for (const ModeButton& entry : mode_buttons(*this)) entry.button->setChecked(mode == entry.mode);
    });
    // The mode sent is the applied one, which may differ from the requested one. It goes out even
    // when nothing changed, so receivers must accept repeats.
    if (emit_signal) emit print_sequence_changed(mode);
    // When the signal above has already led to a report through connect_record, this call finds an
    // equal record and does nothing.
    if (writing_ == 0) report_changes();
}

// Handles the operator's press. Ids 1 to 3 name the sequential, batched and island modes, and any
// other id means by layer. No direct report_changes is needed, since connect_record listens to
// print_sequence_changed.
void PlacementDock::_on_sequence_mode_clicked(int button_id) {
    const QString mode = button_id == 3   ? QStringLiteral("islands")
                         : button_id == 2 ? QStringLiteral("batched")
                         : button_id == 1 ? QStringLiteral("sequential")
                                          : QStringLiteral("by_layer");
    // The press may have checked the by-layer button, so the full setter is used: it checks the
    // sequential button instead, restyles the row and announces the mode that really applies.
    if (_vase_mode_active && mode == QLatin1String("by_layer")) {
        set_print_sequence_mode(QStringLiteral("sequential"), true);
        return;
    }
    apply_mode(*this, mode, [this, &mode] {
        for (const ModeButton& entry : mode_buttons(*this)) {
            const QSignalBlocker blocker(entry.button);
            entry.button->setChecked(mode == entry.mode);
        }
    });
    emit print_sequence_changed(mode);
}

// Applies the vase rule and returns whether the print mode had to change for it. Only switching on
// while "by_layer" is chosen does that; switching off enables the button again but leaves the mode
// at "sequential".
bool PlacementDock::set_vase_mode_active(bool active) {
    const bool changed = active && print_sequence_mode() == QLatin1String("by_layer");
    // The flag and the enabled state are set before the restyling below, which gives a disabled
    // button its own sheet.
    _vase_mode_active = active;
    sequence_by_layer->setEnabled(!active);
    sequence_by_layer->setToolTip(active ? vase_mode_note(lang) : t(lang, QStringLiteral("print_by_layer")));
    // The setter restyles the buttons itself through apply_mode, so the direct call is needed only
    // when the mode stays.
    if (changed) set_print_sequence_mode(QStringLiteral("sequential"), true);
    else _refresh_sequence_button_styles();
    return changed;
}

void PlacementDock::_refresh_sequence_button_styles() {
    const ButtonColours& colours = dark_theme() ? kDarkButtons : kLightButtons;
    const QString mode = print_sequence_mode();
    // Selection follows the stored mode, never a button's checked state: a nested restyle may
    // run while the exclusive group has just cleared one.
    for (const ModeButton& entry : mode_buttons(*this)) {
        QPushButton* button = entry.button;
        // A missing button is passed over, so the method can run on a dock that has not created
        // them all.
        if (!button) continue;
        // A disabled button gets its grey sheet and keeps its checked state as it is.
        if (!button->isEnabled()) {
            button->setStyleSheet(QLatin1String(kDisabledButtonSheet));
            continue;
        }
        const bool selected = mode == entry.mode;
        // Brings a button that disagrees back in line with the stored mode, silently, so the
        // correction is not taken for a press.
        if (button->isChecked() != selected) {
            const QSignalBlocker blocker(button);
            button->setChecked(selected);
        }
        button->setStyleSheet(selected ? selected_sheet(colours) : normal_sheet(colours));
    }
}

// ---- print order ----

void PlacementDock::set_print_order(const QStringList& paths) {
    // Read before the list is emptied, since clearing loses the current row.
    const int current = sequence_order_list->currentRow();
    const QSignalBlocker blocker(sequence_order_list);
    sequence_order_list->clear();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto* item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(". ") + file_name_of(paths[i]));
        // The path kept here is the real content of the row. The text is decoration, such as "2.
        // part.stl" for the second path, and print_order does not read it.
        item->setData(Qt::UserRole, paths[i]);
        item->setToolTip(paths[i]);
        sequence_order_list->addItem(item);
    }
    const int rows = sequence_order_list->count();
    // Keeps the selection near its old place: row 4 in a list that now has 3 rows becomes row 2,
    // and no selection (-1) becomes row 0.
    if (rows > 0) sequence_order_list->setCurrentRow(std::min(std::max(0, current), rows - 1));
    if (writing_ == 0) report_changes();
}

// The row order in the widget is the print order; there is no second copy to keep in step.
QStringList PlacementDock::print_order() const {
    QStringList out;
    for (int i = 0; i < sequence_order_list->count(); ++i)
        out << sequence_order_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Reads the order and writes it straight back, because after a move the rows still carry their old
// numbers. The paths are copied out first, as set_print_order empties the list they come from.
void PlacementDock::_emit_print_order() {
    const QStringList paths = print_order();
    set_print_order(paths);
    emit print_order_changed(paths);
}

// Moves the current row by delta and does nothing at the ends. The row is tested apart from the
// target: with no selection, -1 + 1 gives target 0, which would otherwise pass.
void PlacementDock::_move_sequence_item(int delta) {
    const int row = sequence_order_list->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= sequence_order_list->count()) return;
    // Taken out and put back rather than moved: the model reports no move, so the order is
    // announced once, below.
    QListWidgetItem* item = sequence_order_list->takeItem(row);
    // takeItem left the item without an owner, and this gives it back to the list. The target
    // suits both directions: B moved down in A, B, C leaves A, C, and index 2 gives A, C, B.
    sequence_order_list->insertItem(target, item);
    // The moved item stays current, so set_print_order keeps it selected and repeated presses
    // carry the same item on.
    sequence_order_list->setCurrentRow(target);
    _emit_print_order();
}

// ---- island levels ----

int PlacementDock::_find_island_level(double height_mm) const {
    // The first match counts. A caller that gets an index must look it up again after
    // _refresh_island_levels, which sorts the levels.
    for (std::size_t i = 0; i < _island_levels.size(); ++i)
        if (same_level(_island_levels[i].height_mm, height_mm)) return static_cast<int>(i);
    return -1;
}

// Uses the list row directly as an index into _island_levels, so both must be in the same order;
// _refresh_island_levels sees to that. The pointer is good only until the levels are added to,
// erased or sorted.
IslandLevelEntry* PlacementDock::_selected_island_level() {
    const int row = island_levels_list->currentRow();
    return row >= 0 && row < static_cast<int>(_island_levels.size()) ? &_island_levels[row] : nullptr;
}

const IslandLevelEntry* PlacementDock::_selected_island_level() const {
    // The shared lookup changes nothing, so casting const away here does not alter the dock.
    return const_cast<PlacementDock*>(this)->_selected_island_level();
}

// The selected level's own height comes first, because the spin box may already show a value the
// operator has typed but not added.
double PlacementDock::island_sequence_height() const {
    if (const IslandLevelEntry* level = _selected_island_level()) return level->height_mm;
    return std::max(0.0, island_section_height->value());
}

// Reads the full records back from the rows in their shown order, ids included. A row without data
// still yields an empty record, so the positions stay aligned with the rows.
QVariantList PlacementDock::island_sequence_order() const {
    QVariantList out;
    for (int i = 0; i < island_order_list->count(); ++i) {
        const QVariant entry = island_order_list->item(i)->data(Qt::UserRole);
        out << (entry.isValid() ? entry.toMap() : QVariantMap());
    }
    return out;
}

QVariantList PlacementDock::island_sequence_levels() const {
    // Pointers are sorted instead of the levels themselves, as this method is const and the list
    // rows depend on the order of the stored ones.
    std::vector<const IslandLevelEntry*> levels;
    for (const IslandLevelEntry& level : _island_levels) levels.push_back(&level);
    std::stable_sort(levels.begin(), levels.end(),
                     [](const IslandLevelEntry* a, const IslandLevelEntry* b) { return a->height_mm < b->height_mm; });
    QVariantList out;
    for (const IslandLevelEntry* level : levels) {
        QVariantList order;
        // Only centres go out; ids and areas are left behind, and an island without a readable
        // centre is dropped. A level then reads like {height_mm: 12.5, order: [{center: [10,
        // 20]}]}.
        for (const QVariant& island : level->components)
            if (const auto center = read_center(center_value(island)))
                order << QVariantMap{{QStringLiteral("center"), QVariantList{center->first, center->second}}};
        out << QVariantMap{{QStringLiteral("height_mm"), level->height_mm}, {QStringLiteral("order"), order}};
    }
    return out;
}

void PlacementDock::set_island_sequence_levels(const Json& raw_levels) {
    // Everything is read into a working list first, so a level that cannot be read leaves the
    // dock as it was.
    std::vector<IslandLevelEntry> working;
    // list_items may throw here or for a level's own islands. At that point only the working list
    // has been touched.
    for (const Json& entry : list_items(raw_levels)) {
        if (!entry.is_object()) continue;
        // A record with neither height key stands for a level at 0, while one whose height is
        // present but unreadable is skipped altogether.
        double height = 0.0;
        if (const Json* value = first_present(entry, "height_mm", "height")) {
            // Non-finite heights are unreadable: a NaN level would match nothing.
            const auto read = island_sequence::read_number(*value);
            if (!read || !std::isfinite(*read)) continue;
            height = std::max(0.0, *read);
        }
        QVariantList islands;
        if (const Json* value = first_present(entry, "order", "components"))
            for (const Json& item : list_items(*value))
                if (const auto center = island_sequence::read_anchor(item))
                    islands << QVariantMap{{QStringLiteral("center"), QVariantList{center->x, center->y}}};
        // With no previous order the islands keep the order they were read in and just receive
        // their ids from 1.
        IslandLevelEntry level{height, _arrange_island_components(islands, {})};
        const auto same = std::find_if(working.begin(), working.end(),
                                       [height](const IslandLevelEntry& l) { return same_level(l.height_mm, height); });
        // A later level at the same height replaces the earlier one whole, islands included; the
        // two are not merged.
        if (same != working.end()) *same = std::move(level);
        else working.push_back(std::move(level));
    }
    _island_levels = std::move(working);
    std::optional<double> selected;
    // The first level in reading order, taken before the refresh sorts them: for heights 20 and 5
    // the level at 20 is selected, although it ends up in the second row.
    if (!_island_levels.empty()) selected = _island_levels.front().height_mm;
    _refresh_island_levels(selected);
    const IslandLevelEntry* level = _selected_island_level();
    // The refresh runs with the list blocked, so the islands of the selected level must be shown
    // from here.
    _render_island_components(level ? level->components : QVariantList());
    if (writing_ == 0) report_changes();
}

// Empties the levels, their rows and the island rows, without sending island_levels_changed;
// listeners to the record still hear of it through report_changes.
void PlacementDock::clear_island_sequence_levels() {
    _island_levels.clear();
    {
        const QSignalBlocker blocker(island_levels_list);
        island_levels_list->clear();
    }
    _render_island_components({});
    if (writing_ == 0) report_changes();
}

// Carries an earlier order over to newly found islands: each old centre in turn claims the nearest
// island still free, and the rest follow in their own order. With old centres (0,0) and (100,0)
// and new islands A (98,0) and B (2,0), B is claimed first (4 against 9604), so B gets id 1 and A
// id 2.
QVariantList PlacementDock::_arrange_island_components(const QVariantList& components, const QVariantList& previous_order) {
    QVariantList remaining;
    for (const QVariant& island : components) remaining << island.toMap();
    QVariantList arranged;
    for (const QVariant& old : previous_order) {
        const auto anchor = read_center(center_value(old));
        // An old entry without a centre claims nothing and does not hold up the ones after it.
        if (!anchor) continue;
        if (remaining.isEmpty()) break;
        const auto [ox, oy] = *anchor;
        qsizetype best = 0;
        double best_key = 0.0;
        for (qsizetype i = 0; i < remaining.size(); ++i) {
            const auto [x, y] = measured_center(remaining[i]);
            // The squared distance orders the islands just as the distance would, so no root is
            // taken.
            const double key = (x - ox) * (x - ox) + (y - oy) * (y - oy);
            // The first candidate starts the search, and the strict comparison keeps the earlier
            // island on a tie.
            if (i == 0 || key < best_key) {
                best = i;
                best_key = key;
            }
        }
        // Taken out of the pool, so no later old centre can claim the same island.
        arranged << remaining.takeAt(best);
    }
    // Streaming a list into a list appends its entries one by one, not the list as a single entry.
    arranged << remaining;
    for (qsizetype i = 0; i < arranged.size(); ++i) {
        QVariantMap record = arranged[i].toMap();
        // Replaces any id the record brought along: ids are positions in the print order, not
        // lasting names of islands.
        record.insert(QStringLiteral("id"), static_cast<int>(i + 1));
        arranged[i] = record;
    }
    return arranged;
}

// Sorts the levels, rebuilds their rows and selects the level at the given height, or the
// currently selected one when none is given. The selection travels as a height because the sort
// may change the index.
void PlacementDock::_refresh_island_levels(std::optional<double> selected_height) {
    if (!selected_height)
        if (const IslandLevelEntry* level = _selected_island_level()) selected_height = level->height_mm;
    // From here on row i of the list and entry i of _island_levels are the same level, which the
    // selection lookup relies on.
    std::stable_sort(_island_levels.begin(), _island_levels.end(),
                     [](const IslandLevelEntry& a, const IslandLevelEntry& b) { return a.height_mm < b.height_mm; });
    const QSignalBlocker blocker(island_levels_list);
    island_levels_list->clear();
    const bool ru = russian(lang);
    int current = -1;
    for (std::size_t i = 0; i < _island_levels.size(); ++i) {
        const double height = _island_levels[i].height_mm;
        // A row reads, for example, "2. Height 12.50 mm — islands: 3".
        const QString text = QString::number(i + 1) + (ru ? QStringLiteral(". Высота ") : QStringLiteral(". Height ")) +
                             qt_text::fixed(height, 2) +
                             (ru ? QStringLiteral(" мм — островов: ") : QStringLiteral(" mm — islands: ")) +
                             QString::number(_island_levels[i].components.size());
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, height);
        island_levels_list->addItem(item);
        if (selected_height && same_level(height, *selected_height)) current = static_cast<int>(i);
    }
    // When no level matches, the freshly filled list is left without a row chosen here.
    if (current >= 0) island_levels_list->setCurrentRow(current);
}

// Shows the given islands in the order list and keeps the selected position. It does not store
// them in a level; the callers do that.
void PlacementDock::_render_island_components(const QVariantList& components) {
    const int current = island_order_list->currentRow();
    {
        const QSignalBlocker blocker(island_order_list);
        island_order_list->clear();
        const bool ru = russian(lang);
        for (qsizetype i = 0; i < components.size(); ++i) {
            QVariantMap record = components[i].toMap();
            const QVariant center = record.value(QStringLiteral("center"));
            const auto [x, y] = read_center(center).value_or(std::pair{0.0, 0.0});
            // The centre is written back as two plain numbers, so a row whose centre was
            // unreadable carries the origin it is displayed with.
            record.insert(QStringLiteral("center"), QVariantList{x, y});
            double area = to_float(record.value(QStringLiteral("area_mm2"))).value_or(0.0);
            if (!(area > 0.0)) area = 0.0;  // negative, NaN
            const QString text = QString::number(i + 1) +
                                 (ru ? QStringLiteral(". Остров: X ") : QStringLiteral(". Island: X ")) +
                                 qt_text::fixed(x, 1) + QStringLiteral(", Y ") + qt_text::fixed(y, 1) +
                                 QStringLiteral(" • ") + qt_text::fixed(area, 0) +
                                 (ru ? QStringLiteral(" мм²") : QStringLiteral(" mm²"));
            auto* item = new QListWidgetItem(text);
            item->setData(Qt::UserRole, record);
            island_order_list->addItem(item);
        }
        const int rows = island_order_list->count();
        // As in the print order list, the old row is clamped to the rows that now exist, and no
        // selection becomes the first row.
        if (rows > 0) island_order_list->setCurrentRow(std::min(std::max(current, 0), rows - 1));
    }
    _refresh_island_hint();
}

void PlacementDock::_refresh_island_hint() {
    // Counts the rows of the widget, so it must run after they have been filled or cleared.
    const int count = island_order_list->count();
    if (count > 0)
        island_hint->setText(pick(lang, "Найдены острова: ", "Islands found: ") + QString::number(count) +
                             pick(lang,
                                  ". Перетащите строки или используйте стрелки: номер задаёт последовательность "
                                  "печати выше этой высоты.",
                                  ". Drag rows or use arrows; the number sets the print order above the section."));
    else
        island_hint->setText(pick(lang, "Укажите высоту и нажмите «Добавить высоту и разметить».",
                                  "Choose a height and click Add height and mark."));
}

// Stores found islands in a level, creating the level if needed, and shows them. It sends no
// signal and makes no report; after a request from _request_island_section, that method sends the
// levels out.
void PlacementDock::set_island_components(const QVariantList& components, std::optional<double> height_mm) {
    const double height = height_mm ? std::max(0.0, *height_mm) : island_sequence_height();
    int index = _find_island_level(height);
    if (index < 0) {
        _island_levels.push_back({height, {}});
        _refresh_island_levels(height);
        // The refresh has sorted the new level into place, so its index is looked up again.
        index = _find_island_level(height);
    }
    // The level's former islands go in as the previous order, so an order set by hand survives a
    // new marking of the same height.
    const QVariantList arranged = _arrange_island_components(components, _island_levels[index].components);
    _island_levels[index].components = arranged;
    // A second refresh, because the row text contains the number of islands.
    _refresh_island_levels(height);
    _render_island_components(arranged);
}

void PlacementDock::_request_island_section() {
    const double height = std::max(0.0, island_section_height->value());
    // The level is created empty first, so it appears in the list even when no islands come back.
    if (_find_island_level(height) < 0) _island_levels.push_back({height, {}});
    _refresh_island_levels(height);
    // The window answers inside this emission, so the islands are stored before the levels go out.
    emit island_section_requested(height);
    emit island_levels_changed(island_sequence_levels());
}

void PlacementDock::_select_island_level(int row) {
    // An emptied list reports row -1, which has no level to show.
    if (row < 0 || row >= static_cast<int>(_island_levels.size())) return;
    // Copies: the answer to the request below may add levels and move this one.
    const double height = _island_levels[row].height_mm;
    const QVariantList components = _island_levels[row].components;
    {
        // The spin box follows the selection without announcing an edit of its own.
        const QSignalBlocker blocker(island_section_height);
        island_section_height->setValue(height);
    }
    // Shows the stored islands at once; an answer to the request below then replaces them.
    _render_island_components(components);
    emit island_section_requested(height);
}

// Removes the selected level and moves on to a neighbour, or clears the editor and asks for the
// preview to be cleared when none is left. The changed levels are announced last, once the dock
// has settled.
void PlacementDock::_remove_island_level() {
    const int row = island_levels_list->currentRow();
    if (row < 0 || row >= static_cast<int>(_island_levels.size())) return;
    _island_levels.erase(_island_levels.begin() + row);
    if (_island_levels.empty()) {
        {
            const QSignalBlocker blocker(island_levels_list);
            island_levels_list->clear();
        }
        _render_island_components({});
        emit island_preview_clear_requested();
    } else {
        // The level after the removed one takes over its row, and after the last one the new last:
        // removing row 2 of 3 gives min(2, 1) = 1.
        const int next = std::min(row, static_cast<int>(_island_levels.size()) - 1);
        _refresh_island_levels(_island_levels[next].height_mm);
        island_levels_list->setCurrentRow(next);
        // The refresh selected the row with signals blocked, so the islands and the section
        // request have to be brought about by hand.
        _select_island_level(next);
    }
    emit island_levels_changed(island_sequence_levels());
}

// Takes the order now shown in the rows into the selected level and renumbers it. Without a
// selected level there is nowhere to store it, so nothing is announced.
void PlacementDock::_emit_island_order() {
    const QVariantList order = island_sequence_order();
    IslandLevelEntry* level = _selected_island_level();
    if (!level) return;
    level->components = _arrange_island_components(order, {});
    // Copied out before the refresh, whose sort may leave the level pointer on a different entry.
    const double height = level->height_mm;
    const QVariantList components = level->components;
    _render_island_components(components);
    _refresh_island_levels(height);
    // Read again instead of sending the first copy, since the records now carry their new ids.
    emit island_order_changed(island_sequence_order());
    emit island_levels_changed(island_sequence_levels());
}

// Works like _move_sequence_item: a take and an insert, with the moved island kept current and one
// announcement at the end.
void PlacementDock::_move_island_item(int delta) {
    const int row = island_order_list->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= island_order_list->count()) return;
    QListWidgetItem* item = island_order_list->takeItem(row);
    island_order_list->insertItem(target, item);
    island_order_list->setCurrentRow(target);
    _emit_island_order();
}

}  // namespace murvane::ui

namespace murvane::ui {

// Collects the dock's present state from its controls. The levels come out sorted and reduced to
// centres, and it is this form that set_record and report_changes compare.
project_settings::PlacementSettings PlacementDock::record() const {
    project_settings::PlacementSettings r;
    r.distance = placement_distance->value();
    r.mode = qt_text::to_std(placement_mode());
    r.auto_rotate = placement_auto_rotate->isChecked();
    r.copy_count = copy_count->value();
    r.uniform_scale = uniform_scale->isChecked();
    r.print_sequence_mode = qt_text::to_std(print_sequence_mode());
    for (const QString& path : print_order()) r.print_order.push_back(qt_text::to_std(path));
    r.island_sequence_levels = qt_text::to_json(QVariant(island_sequence_levels()));
    r.mirror_x = mirror_x->isChecked();
    r.mirror_y = mirror_y->isChecked();
    r.mirror_z = mirror_z->isChecked();
    return r;
}

void PlacementDock::set_record(const project_settings::PlacementSettings& r) {
    // Only controls that differ from the new record are written, so unchanged lists keep their
    // rows.
    const project_settings::PlacementSettings shown = record();
    // While the count is above zero the handlers do not report, so half-written states stay
    // inside. A count instead of a flag lets writes nest.
    ++writing_;
    try {
        if (shown.distance != r.distance) placement_distance->setValue(r.distance);
        if (shown.mode != r.mode) {
            const int index = placement_mode_combo->findData(qt_text::from_std(r.mode));
            // An unknown mode leaves the current choice standing instead of emptying the combo.
            if (index >= 0) placement_mode_combo->setCurrentIndex(index);
        }
        if (shown.auto_rotate != r.auto_rotate) placement_auto_rotate->setChecked(r.auto_rotate);
        if (shown.copy_count != r.copy_count) copy_count->setValue(static_cast<int>(r.copy_count));
        if (shown.uniform_scale != r.uniform_scale) uniform_scale->setChecked(r.uniform_scale);
        if (shown.print_sequence_mode != r.print_sequence_mode)
            set_print_sequence_mode(qt_text::from_std(r.print_sequence_mode), false);
        // Can throw on levels that are no list, which is what the handler below is for.
        if (shown.island_sequence_levels != r.island_sequence_levels) set_island_sequence_levels(r.island_sequence_levels);
        if (shown.print_order != r.print_order) {
            QStringList paths;
            for (const std::string& path : r.print_order) paths << qt_text::from_std(path);
            set_print_order(paths);
        }
        if (shown.mirror_x != r.mirror_x) mirror_x->setChecked(r.mirror_x);
        if (shown.mirror_y != r.mirror_y) mirror_y->setChecked(r.mirror_y);
        if (shown.mirror_z != r.mirror_z) mirror_z->setChecked(r.mirror_z);
    } catch (...) {
        // Without this a failed write would leave the count raised and the dock would stop
        // reporting for good.
        --writing_;
        throw;
    }
    --writing_;
    // One report for the whole write. If the controls clamped or refused a value, it carries what
    // they hold, not what was asked for.
    report_changes();
}

// The single way out for the edited signal: it compares the present record with the last one
// reported and stays silent when they are equal. Several triggers for one edit therefore end in
// one signal.
void PlacementDock::report_changes() {
    if (!reported_) return;  // still being built
    project_settings::PlacementSettings now = record();
    if (*reported_ == now) return;
    // Updated before the signal, so a receiver that writes the same record back finds no
    // difference and the exchange ends.
    reported_ = now;
    emit edited(now);
}

// Connects the controls to the reporting and must run once they all exist, since it reads every
// one of them for the starting record.
void PlacementDock::connect_record() {
    const auto changed = qt_support::guarded("placement_record_edited", [this] {
        if (writing_ == 0) report_changes();
    });
    connect(placement_distance, &QDoubleSpinBox::valueChanged, this, changed);
    connect(placement_mode_combo, &QComboBox::currentIndexChanged, this, changed);
    connect(copy_count, &QSpinBox::valueChanged, this, changed);
    for (QCheckBox* box : {placement_auto_rotate, uniform_scale, mirror_x, mirror_y, mirror_z})
        connect(box, &QCheckBox::toggled, this, changed);
    // The mode, the print order and the levels have no single value signal to watch, so their own
    // announcements serve as the trigger.
    connect(this, &PlacementDock::print_sequence_changed, this, changed);
    connect(this, &PlacementDock::print_order_changed, this, changed);
    connect(this, &PlacementDock::island_levels_changed, this, changed);
    // Set last: it is the state later edits are compared with, and until it exists report_changes
    // stays silent.
    reported_ = record();
}

}  // namespace murvane::ui
