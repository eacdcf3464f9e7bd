// The printer page: construction, frame and connection bar, and the G-code card.
#include "ui/printer_workspace.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/errors.h"
#include "core/pynum.h"
#include "core/text_io.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"

namespace murvane::ui {

using qt_support::guarded;

namespace {

constexpr int BAUD_RATES[] = {9600, 19200, 38400, 57600, 115200, 230400, 250000};
// Has to be one of BAUD_RATES, because _build_ui selects it with findData. It is also what
// _emit_connect falls back to when the combo yields no rate.
constexpr int DEFAULT_BAUD = 115200;

// UTF-8 to text with a leading byte-order mark kept (QString::fromUtf8 drops it).
QString from_utf8_keep_bom(std::string_view utf8) {
    // The flag turns the mark into an ordinary U+FEFF character instead of swallowing it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// White space as the G-code check counts it (the separators 0x1C..0x1F included).
bool is_blank(QChar c) { return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F); }

QString trimmed_left(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && is_blank(text.at(start))) ++start;
    return text.mid(start);
}

// The file's text: UTF-8 with bad bytes replaced, a byte-order mark kept, line ends made LF. The
// error texts name the path and what went wrong.
QString read_gcode_text(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Leaves by throwing, so the code after each call may rely on success. The error number comes
    // in as an argument because errno can change before the text is built.
    auto fail = [&](int error) { throw std::runtime_error(errors::os_error_text(error, path.toStdString())); };
    // O_CLOEXEC keeps the descriptor out of programs started while the file is being read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            // A signal interrupted the read before any data arrived; the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            // Saved before close(), which may overwrite errno and so make the message report the
            // wrong cause.
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        // Zero bytes means end of file. A short read is not the end, so the loop goes on until
        // this case.
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    QString text = from_utf8_keep_bom(
        text_io::decode_utf8_replace(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    // Pairs go first: were lone carriage returns replaced before them, "G1\r\nG2" would become
    // "G1\n\nG2" and gain an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

// True when something other than a comment follows the leading blanks. "  ; heat up" and a blank
// line are no commands; "M104 S200 ; heat up" is one, because only the first non-blank character
// decides.
bool is_gcode_command_line(const QString& line) {
    const QString rest = trimmed_left(line);
    return !rest.isEmpty() && !rest.startsWith(QLatin1Char(';'));
}

// Recognises G0 to G3, also written G00 to G03, in either case and with or without a space before
// the parameters. The number has to end where the match does, so that longer codes sharing the
// first digits are not taken for moves.
bool is_gcode_motion_line(const QString& line) {
    const QString word = trimmed_left(line).toUpper();
    auto digit_at = [&](qsizetype i) { return i < word.size() && word.at(i).isDigit(); };
    auto in_0_to_3 = [&](qsizetype i) {
        return i < word.size() && word.at(i) >= QLatin1Char('0') && word.at(i) <= QLatin1Char('3');
    };
    // The size check comes first and guards at(0). "G28" passes here, since its first digit is in
    // range, and is turned down by the last test.
    if (word.size() < 2 || word.at(0) != QLatin1Char('G') || !in_0_to_3(1)) return false;
    if (!digit_at(2)) return true;                                   // G0..G3
    // "G01 X5" passes: a zero, a digit from 0 to 3, then no further digit. "G10" fails on its
    // first digit and "G010" on its fourth character.
    return word.at(1) == QLatin1Char('0') && in_0_to_3(2) && !digit_at(3);  // G00..G03
}

// The three figures nest: motions are counted among commands, and commands among lines. The four
// lines "; start", "G1 X5", an empty one and "M104 S200" give 4 lines, 2 commands and 1 motion.
GcodeCounts count_gcode(const QString& text) {
    GcodeCounts counts;
    // Needs to stay a named local: the views in lines point into its bytes, so it must outlive the
    // loop.
    const std::string utf8 = text.toStdString();
    const std::vector<std::string_view> lines = text_io::splitlines(utf8);
    counts.lines = static_cast<int>(lines.size());
    for (const std::string_view view : lines) {
        const QString line = from_utf8_keep_bom(view);
        if (!is_gcode_command_line(line)) continue;
        ++counts.commands;
        if (is_gcode_motion_line(line)) ++counts.motions;
    }
    return counts;
}

// Brings different spellings of a path to one form, so that the recent list can compare paths as
// plain strings: "a//b/./c/" becomes "a/b/c". It works on the text alone, without asking the file
// system, and leaves ".." in place, since removing it could name another file when a symbolic link
// is involved.
QString gcode_path_text(const QString& path) {
    if (path.isEmpty()) return QStringLiteral(".");
    qsizetype leading = 0;
    while (leading < path.size() && path.at(leading) == QLatin1Char('/')) ++leading;
    // Exactly two leading slashes keep their meaning; one or three and more become one.
    const QString root = leading == 0 ? QString() : leading == 2 ? QStringLiteral("//") : QStringLiteral("/");
    QStringList parts;
    // Skipping empty parts is what drops doubled and trailing slashes.
    for (const QString& part : path.mid(leading).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) parts << part;
    const QString joined = root + parts.join(QLatin1Char('/'));
    // "./" has neither root nor parts left and becomes ".", while "/" keeps its root. The result
    // is therefore not empty for any input.
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// The order matters: set_printer_connected dereferences buttons that exist only after _build_ui.
// Ending with it puts the page in the disconnected state. The poll timer gets its interval and
// slot here but is not started in this body.
PrinterWorkspaceWidget::PrinterWorkspaceWidget(const QString& lang_) : QWidget(nullptr), lang(lang_) {
    _joystick_reader = std::make_unique<joystick_device::JoystickReader>();
    _joystick_timer = new QTimer(this);
    _joystick_timer->setInterval(JOYSTICK_POLL_MS);
    connect(_joystick_timer, &QTimer::timeout, this, guarded("poll_joystick", [this] { _poll_joystick(); }));
    _build_ui();
    retranslate(lang);
    set_printer_connected(false);
}

PrinterWorkspaceWidget::~PrinterWorkspaceWidget() {
    // A bar taken over by a host belongs to that parent, which deletes it. Only a bar still
    // without a parent has no owner and has to go here; the guard also covers one that was deleted
    // earlier.
    if (connection_bar_guard_ && connection_bar_guard_->parent() == nullptr) delete connection_bar_guard_.data();
}

QGroupBox* PrinterWorkspaceWidget::_card(const QString& title) {
    auto* box = new QGroupBox(title);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return box;
}

QPushButton* PrinterWorkspaceWidget::_icon_button(const QString& icon_name, const QString& tooltip) {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("printerIconButton"));
    button->setFixedSize(38, 38);
    set_unified_icon(button, icon_name);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    return button;
}

QLabel* PrinterWorkspaceWidget::_small_value_box(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::StyledPanel);
    label->setMinimumHeight(30);
    return label;
}

// Builds the widgets before anything places or connects them: each group must exist when it is
// added to the grid, job_bar before it is inserted at the end, and all controls before
// connect_controls runs.
void PrinterWorkspaceWidget::_build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);
    scroll = new QScrollArea;
    // The page follows the width of the scroll area, so a narrow window squeezes it and triggers
    // another arrangement. With the horizontal bar off, it scrolls only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    page = new QWidget;
    scroll->setWidget(page);
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);

    // The window's command bar hosts the bar; the page keeps it out of its own layouts and
    // leaves it without a parent (and not hidden on purpose), so a host's layout shows it.
    connection_bar = new QWidget;
    connection_bar->setObjectName(QStringLiteral("printerConnectionBar"));
    connection_bar_guard_ = connection_bar;
    auto* top_layout = new QHBoxLayout(connection_bar);
    top_layout->setContentsMargins(3, 0, 3, 0);
    top_layout->setSpacing(4);
    com_label = new QLabel;
    com_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    printer_port_combo = new FullClickComboBox;
    printer_port_combo->setEditable(false);
    printer_port_combo->setFixedWidth(132);
    printer_refresh_button = _icon_button(QStringLiteral("refresh"));
    printer_refresh_button->setFixedSize(30, 30);
    printer_refresh_button->setIconSize(QSize(16, 16));
    speed_label = new QLabel;
    speed_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    printer_baud_combo = new FullClickComboBox;
    // The rate is stored as item data next to its text, so that findData below and _emit_connect
    // work with a number.
    for (int rate : BAUD_RATES) printer_baud_combo->addItem(QString::number(rate), rate);
    printer_baud_combo->setCurrentIndex(printer_baud_combo->findData(DEFAULT_BAUD));
    printer_baud_combo->setFixedWidth(120);
    printer_connect_button = new QPushButton;
    printer_connect_button->setMinimumSize(112, 30);
    printer_connect_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    printer_disconnect_button = new QPushButton;
    printer_disconnect_button->setMinimumSize(120, 30);
    printer_disconnect_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    top_layout->addWidget(com_label);
    top_layout->addWidget(printer_port_combo);
    top_layout->addWidget(printer_refresh_button);
    top_layout->addSpacing(4);
    top_layout->addWidget(speed_label);
    top_layout->addWidget(printer_baud_combo);
    top_layout->addStretch(1);
    top_layout->addWidget(printer_connect_button);
    top_layout->addWidget(printer_disconnect_button);

    content = new QGridLayout;
    content->setHorizontalSpacing(10);
    content->setVerticalSpacing(10);
    // Spare width is shared 42 : 30 : 34, roughly 40, 28 and 32 percent. These figures and the
    // cell positions below repeat the wide arrangement of _apply_responsive_layout; change both
    // together.
    content->setColumnStretch(0, 42);
    content->setColumnStretch(1, 30);
    content->setColumnStretch(2, 34);
    root->addLayout(content, 1);

    build_gcode_card();
    build_command_and_axes();
    content->addWidget(gcode_group, 0, 0, 2, 1);
    content->addWidget(axes_group, 0, 1);
    content->addWidget(console_group, 0, 2);
    build_manual_card();
    content->addWidget(manual_group, 1, 1);
    build_status_row();
    content->addWidget(status_widget, 1, 2);

    // Index 0 puts the bar above the scroll area and outside it, so it stays in sight while the
    // page scrolls.
    outer->insertWidget(0, job_bar);
    connect_controls();
}

// Stacks the tool buttons, the search field, the editor and the recent files. The editor alone has
// a stretch factor, and the list's height is capped, so extra height goes mainly to the G-code.
void PrinterWorkspaceWidget::build_gcode_card() {
    gcode_group = _card(QStringLiteral("G-code"));
    auto* gcode_layout = new QVBoxLayout(gcode_group);
    gcode_layout->setContentsMargins(12, 12, 12, 12);
    gcode_layout->setSpacing(10);
    auto* gcode_tools = new QHBoxLayout;
    printer_load_file_button = _icon_button(QStringLiteral("open"));
    printer_reload_file_button = _icon_button(QStringLiteral("save"));
    printer_preview_button = _icon_button(QStringLiteral("preview"));
    printer_edit_button = _icon_button(QStringLiteral("edit"));
    printer_clear_editor_button = _icon_button(QStringLiteral("clear"));
    for (QPushButton* button : {printer_load_file_button, printer_reload_file_button, printer_preview_button,
                                printer_edit_button, printer_clear_editor_button})
        gcode_tools->addWidget(button);
    gcode_tools->addStretch(1);
    gcode_layout->addLayout(gcode_tools);
    gcode_search = new QLineEdit;
    gcode_layout->addWidget(gcode_search);
    printer_gcode_text = new LineNumberPlainTextEdit;
    printer_gcode_text->setMinimumHeight(150);
    // Without wrapping, one line of G-code takes one row, and long lines scroll sideways.
    printer_gcode_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    gcode_layout->addWidget(printer_gcode_text, 1);
    recent_group = _card();
    auto* recent_layout = new QVBoxLayout(recent_group);
    recent_layout->setContentsMargins(10, 10, 10, 10);
    recent_layout->setSpacing(8);
    recent_title = new QLabel;
    recent_title->setObjectName(QStringLiteral("groupTitleLabel"));
    printer_recent_list = new QListWidget;
    printer_recent_list->setMaximumHeight(82);
    printer_open_file_button = new QPushButton;
    printer_open_file_button->setMinimumHeight(34);
    recent_layout->addWidget(recent_title);
    recent_layout->addWidget(printer_recent_list);
    recent_layout->addWidget(printer_open_file_button);
    gcode_layout->addWidget(recent_group);
}

// Only the two captions give way; the combos and buttons stay usable in the narrow form.
void PrinterWorkspaceWidget::set_connection_compact(bool compact) {
    com_label->setVisible(!compact);
    speed_label->setVisible(!compact);
}

void PrinterWorkspaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The page's own width decides, not the window's, so docks and side panels beside it count
    // too.
    qt_support::run_guarded("printer_page_resize", [this] { _apply_responsive_layout(std::max(0, width())); });
}

// Takes the cards out of the grid without deleting or hiding them; they remain children of the
// page. The caller has to add all five again, or a card would stay at its old position, unmanaged
// by the layout.
void PrinterWorkspaceWidget::_clear_content_positions() {
    for (QWidget* item : {static_cast<QWidget*>(gcode_group), static_cast<QWidget*>(axes_group),
                          static_cast<QWidget*>(console_group), static_cast<QWidget*>(manual_group), status_widget})
        content->removeWidget(item);
}

// Chooses one of three arrangements by width, each threshold belonging to the wider one. Wide uses
// three columns, medium two, and narrow stacks the cards in one.
void PrinterWorkspaceWidget::_apply_responsive_layout(int width) {
    const QString mode = width >= PRINTER_WIDE_FROM     ? QStringLiteral("wide")
                         : width >= PRINTER_MEDIUM_FROM ? QStringLiteral("medium")
                                                        : QStringLiteral("narrow");
    // Resize events come in quick succession while a window edge is dragged; the grid is rebuilt
    // only when a threshold is crossed.
    if (_responsive_mode == mode) return;
    _responsive_mode = mode;
    _clear_content_positions();
    // Each branch has to set all three values, including those of columns it leaves empty.
    int stretches[3];
    if (mode == QLatin1String("wide")) {
        _place_status_cards(false);
        content->addWidget(gcode_group, 0, 0, 2, 1);
        content->addWidget(axes_group, 0, 1);
        content->addWidget(manual_group, 1, 1);
        content->addWidget(console_group, 0, 2);
        content->addWidget(status_widget, 1, 2);
        stretches[0] = 42, stretches[1] = 30, stretches[2] = 34;
    } else if (mode == QLatin1String("medium")) {
        content->addWidget(gcode_group, 0, 0, 2, 1);
        content->addWidget(axes_group, 0, 1);
        content->addWidget(console_group, 1, 1);
        content->addWidget(manual_group, 2, 0);
        content->addWidget(status_widget, 2, 1);
        // The unused third column must go back to 0. The grid keeps stretch factors after its
        // cards are removed, so the 34 of the wide arrangement would go on reserving space for
        // nothing.
        stretches[0] = 55, stretches[1] = 45, stretches[2] = 0;
        // The status block shares the narrower column with the axis card: one card a row.
        _place_status_cards(true);
    } else {
        _place_status_cards(false);
        content->addWidget(gcode_group, 0, 0);
        content->addWidget(axes_group, 1, 0);
        content->addWidget(console_group, 2, 0);
        content->addWidget(manual_group, 3, 0);
        content->addWidget(status_widget, 4, 0);
        stretches[0] = 1, stretches[1] = 0, stretches[2] = 0;
    }
    for (int column = 0; column < 3; ++column) content->setColumnStretch(column, stretches[column]);
    content->invalidate();
}

// Takes the rate from the item's data, then from the combo's text, then from DEFAULT_BAUD. An
// empty combo has invalid data and no text and so yields 115200. The port may be empty; the signal
// is sent all the same.
void PrinterWorkspaceWidget::_emit_connect() {
    const QString port = printer_port_combo->currentText().trimmed();
    int baud = DEFAULT_BAUD;
    const QVariant chosen = printer_baud_combo->currentData();
    // toInt() gives 0 for data that is not a number, so such an item falls through to its text.
    if (chosen.isValid() && chosen.toInt() != 0)
        baud = chosen.toInt();
    else if (!printer_baud_combo->currentText().isEmpty())
        baud = static_cast<int>(pynum::parse_int(printer_baud_combo->currentText().toStdString()));
    emit printer_connect_requested(port, baud);
}

void PrinterWorkspaceWidget::set_printer_ports(const QStringList& ports) {
    // Read before clear(), which empties the current text too.
    const QString remembered = printer_port_combo->currentText();
    const QSignalBlocker blocker(printer_port_combo);
    printer_port_combo->clear();
    printer_port_combo->addItems(ports);
    const int index = static_cast<int>(ports.indexOf(remembered));
    // If the old port is gone, the selection stays where filling the empty combo put it, on the
    // first port.
    if (index >= 0) printer_port_combo->setCurrentIndex(index);
}

// Connect and disconnect are enabled in opposition, and the controls that need a printer follow
// the connected state. A new button of that kind has to join the list below, or it stays clickable
// while disconnected.
void PrinterWorkspaceWidget::set_printer_connected(bool connected) {
    // Stored before _update_joystick_status is called at the end, so that the new state is in
    // place by then.
    _printer_connected = connected;
    printer_connect_button->setEnabled(!connected);
    printer_disconnect_button->setEnabled(connected);
    for (QPushButton* button :
         {printer_send_button, printer_run_button, printer_pause_button, printer_resume_button, printer_stop_button,
          printer_emergency_button, printer_home_button, printer_zero_button, printer_pause_job_button,
          printer_stop_job_button})
        button->setEnabled(connected);
    for (const auto& [code, button] : printer_jog_buttons) button->setEnabled(connected);
    _update_joystick_status();
}

// ---- G-code card ----

void PrinterWorkspaceWidget::set_gcode_text(const QString& text) {
    // While this is set, _emit_editor_change returns at once, so text put in by the program is not
    // reported as an edit by the user.
    _loading_gcode = true;
    try {
        printer_gcode_text->setPlainText(text);
    } catch (...) {
        // Cleared on failure as well; left set, it would silence the reports of later typing.
        _loading_gcode = false;
        throw;
    }
    _loading_gcode = false;
}

// An empty path forgets the current file and empties the editor without a signal. Otherwise the
// file is read completely before the editor is touched, so a failed read leaves the old text
// standing, adds nothing to the recent list and sends no signal, only a message box.
void PrinterWorkspaceWidget::load_gcode_file(const QString& path, bool emit_signal) {
    if (path.isEmpty()) {
        _last_gcode_path.reset();
        set_gcode_text(QString());
        return;
    }
    const QString path_text = gcode_path_text(path);
    // Remembered before reading, so a reload can try again after a failure. The reload methods
    // pass _last_gcode_path itself as path, which this assignment overwrites; use path_text from
    // here on.
    _last_gcode_path = path_text;
    try {
        const QString content_text = read_gcode_text(path_text);
        set_gcode_text(content_text);
        _add_recent_path(path_text);
        if (emit_signal) emit printer_file_selected(path_text);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("G-code"), i18n::runtime_text(lang, error));
    }
}

// Reads the current file again without printer_file_selected, for callers that only want fresh
// text; _reload_gcode_file is the variant that announces it. Both do nothing when no file is
// remembered.
void PrinterWorkspaceWidget::reload_gcode_preview() {
    if (_last_gcode_path) load_gcode_file(*_last_gcode_path, false);
}

void PrinterWorkspaceWidget::_reload_gcode_file() {
    if (_last_gcode_path) load_gcode_file(*_last_gcode_path, true);
}

void PrinterWorkspaceWidget::_choose_gcode_file() {
    const QString result =
        QFileDialog::getOpenFileName(this, QStringLiteral("Открыть G-code"), QString(),
                                     QStringLiteral("G-code (*.gcode *.nc *.tap *.txt);;Все файлы (*)"));
    // An empty result means the dialog was cancelled; passing it on would clear the editor.
    if (!result.isEmpty()) load_gcode_file(result, true);
}

// Puts the path at the top of the list and removes its earlier entry, so a file opened again moves
// up instead of appearing twice.
void PrinterWorkspaceWidget::_add_recent_path(const QString& path) {
    const QString path_text = gcode_path_text(path);
    // Runs from the bottom up because taking a row shifts those below it. takeItem hands over
    // ownership, hence the delete.
    for (int row = printer_recent_list->count() - 1; row >= 0; --row)
        if (printer_recent_list->item(row)->data(Qt::UserRole).toString() == path_text)
            delete printer_recent_list->takeItem(row);
    const qsizetype slash = path_text.lastIndexOf(QLatin1Char('/'));
    auto* item = new QListWidgetItem(slash < 0 ? path_text : path_text.mid(slash + 1));
    // The full path identifies the entry, since files of the same name in two folders show the
    // same text.
    item->setData(Qt::UserRole, path_text);
    item->setToolTip(path_text);
    printer_recent_list->insertItem(0, item);
    while (printer_recent_list->count() > RECENT_GCODE_LIMIT)
        delete printer_recent_list->takeItem(printer_recent_list->count() - 1);
}

void PrinterWorkspaceWidget::_open_recent_item(QListWidgetItem* item) {
    // Copied out of the item first: loading leads to _add_recent_path, which deletes the entry
    // with this path, so item must not be used after the load. A null item gives an empty path,
    // and a file that no longer exists is passed over quietly.
    const QString stored = item ? item->data(Qt::UserRole).toString() : QString();
    if (!stored.isEmpty() && QFileInfo::exists(stored)) load_gcode_file(stored, true);
}

void PrinterWorkspaceWidget::_clear_gcode_editor() {
    _last_gcode_path.reset();
    set_gcode_text(QString());
    // Sent by hand, because set_gcode_text keeps _emit_editor_change quiet while it empties the
    // editor.
    emit printer_gcode_changed(QString());
}

void PrinterWorkspaceWidget::_emit_editor_change() {
    if (_loading_gcode) return;
    emit printer_gcode_changed(printer_gcode_text->toPlainText());
}

// Selects the next match after the cursor and scrolls it to the middle, ignoring case. With no
// match the cursor stays where it was.
void PrinterWorkspaceWidget::_search_gcode(const QString& text) {
    if (text.isEmpty()) return;
    QTextDocument* document = printer_gcode_text->document();
    // A search from a cursor with a selection starts behind that selection, so repeating the same
    // text steps from match to match.
    QTextCursor found = document->find(text, printer_gcode_text->textCursor());
    // Nothing further down: start once more from the top, which also finds a sole match that is
    // already selected.
    if (found.isNull()) found = document->find(text, 0);
    if (found.isNull()) return;
    printer_gcode_text->setTextCursor(found);
    printer_gcode_text->centerCursor();
}

void PrinterWorkspaceWidget::_validate_gcode() {
    // Counts the editor's present text, unsaved edits included, rather than the file on disk. The
    // result is only shown; neither text nor state changes.
    const GcodeCounts counts = count_gcode(printer_gcode_text->toPlainText());
    QMessageBox::information(this, QStringLiteral("G-code"),
                             QStringLiteral("Строк: %1\nКоманд: %2\nПеремещений: %3")
                                 .arg(counts.lines)
                                 .arg(counts.commands)
                                 .arg(counts.motions));
}

}  // namespace murvane::ui
