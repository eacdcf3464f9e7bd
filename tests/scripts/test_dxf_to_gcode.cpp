// Worker mode "dxf": the built worker program on small drawings, and the pipeline's own
// operations in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/process.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "scripts/dxf_to_gcode.h"

namespace fs = std::filesystem;
using namespace murvane;

namespace {

// ---- drawings ----

std::string number(double v) { return pynum::repr(v); }

// Entities must each end with a newline, since the closing ENDSEC follows directly. There is no
// HEADER section, so the drawing names no units, which is why the summary checked further down
// reads "$INSUNITS: missing" with a scale of 1.
std::string dxf_document(const std::string& entities) {
    return "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// DXF is pairs of lines, a group code and then its value: 8 is the layer, 10 and 20 the start
// point, 11 and 21 the end point. Swapping a code and its value breaks every pair after it.
std::string line_entity(double x1, double y1, double x2, double y2) {
    return "0\nLINE\n8\n0\n10\n" + number(x1) + "\n20\n" + number(y1) + "\n11\n" + number(x2) + "\n21\n" +
           number(y2) + "\n";
}

// Group 90 holds the vertex count and flag 70 set to 1 closes the polyline, so the first corner is
// not repeated at the end. With x0 < x1 and y0 < y1 the corners run counter-clockwise.
std::string rectangle_entity(double x0, double y0, double x1, double y1) {
    std::string out = "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n";
    const std::array<std::array<double, 2>, 4> corners = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    for (const auto& c : corners) out += "10\n" + number(c[0]) + "\n20\n" + number(c[1]) + "\n";
    return out;
}

// A closed polyline through the points as listed.
std::string outline_entity(const std::vector<std::array<double, 2>>& points) {
    // The vertex count comes from the list, so repeated points are written and counted as given.
    // The crossing and spike outlines depend on that.
    std::string out = "0\nLWPOLYLINE\n8\n0\n90\n" + std::to_string(points.size()) + "\n70\n1\n";
    for (const auto& p : points) out += "10\n" + number(p[0]) + "\n20\n" + number(p[1]) + "\n";
    return out;
}

// Four loose lines of a 100 mm square, shuffled and partly reversed.
std::string square_dxf() {
    // Walking round from (0,0) through (100,0) and (100,100) to (0,100), the way back to the start
    // is the third line, drawn from (0,0) to (0,100), so it has to be taken backwards. A reader
    // that joins only end to start would not close this contour.
    return dxf_document(line_entity(100, 100, 0, 100) + line_entity(0, 0, 100, 0) + line_entity(0, 0, 0, 100) +
                        line_entity(100, 0, 100, 100));
}

// Two separate rectangles: a 1000 x 600 slab and a 400 x 400 block behind it.
std::string plan_dxf() {
    // The slab ends at Y=700 and the block starts at Y=900, so the two never touch and stay
    // separate contours. Together they span X 100 to 1100 and Y 100 to 1300, the figures that the
    // bounds and clipping tests rely on.
    return dxf_document(rectangle_entity(100, 100, 1100, 700) + rectangle_entity(100, 900, 500, 1300));
}

// ---- running the worker ----

struct WorkerRun {
    // Stays at -1 until the child has been waited for, so a run that never finished cannot pass
    // for exit code 0.
    int code = -1;
    std::string out;
    std::string err;
};

// Gives each test a scratch folder and runs the worker there as a child process. Drawings and
// relative outputs live in "work", while the captured streams and any copied worker lie beside it,
// so a listing of "work" shows only what the test or the worker put there.
class DxfWorker : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name plus process id keeps tests that run at the same time in different processes
        // out of each other's folders. An id can be reused, so a leftover folder of the same name
        // is removed first.
        dir_ = fs::temp_directory_path() / ("murvane_dxf_" + std::string(info->name()) + "_" +
                                             std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / "work" / name;
        atomic_file::write_bytes(path, text);
        return path;
    }

    // The built worker in the folder "work"; standard streams kept apart.
    WorkerRun run(const std::vector<std::string>& args) {
        process::ChildOptions options;
        options.argv = {worker_.string(), "dxf"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        // Relative drawing names and --out values in the arguments resolve against this folder, so
        // "result" becomes work/result.
        options.cwd = dir_ / "work";
        options.stdout_file = dir_ / "stdout.txt";
        options.stderr_file = dir_ / "stderr.txt";
        options.null_stdin = true;
        process::ChildProcess child = process::ChildProcess::start(options);
        WorkerRun r;
        // The wait has to come before the two reads, or the stream files could still be
        // incomplete.
        r.code = child.wait();
        r.out = atomic_file::read_bytes(dir_ / "stdout.txt");
        r.err = atomic_file::read_bytes(dir_ / "stderr.txt");
        return r;
    }

    // A copy of the built worker with a copy of its profiles beside it, for a case that changes
    // them: the worker reads the profiles of its own folder. Returns that profiles folder.
    fs::path use_own_worker() {
        const fs::path built = MURVANE_WORKER_EXE;
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        fs::copy_file(built, bin / built.filename());
        fs::copy(built.parent_path() / "profiles", bin / "profiles", fs::copy_options::recursive);
        // Later calls of run() start the copy, so call this before them. Edits to the returned
        // profiles folder then leave the built worker's own profiles, which other tests use,
        // unchanged.
        worker_ = bin / built.filename();
        return bin / "profiles";
    }

    std::set<std::string> files_in(const fs::path& folder) const {
        std::set<std::string> names;
        // A missing folder gives an empty set instead of the exception directory_iterator would
        // throw. The listing is not recursive: a subfolder shows up as one name.
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
    fs::path worker_ = MURVANE_WORKER_EXE;
};

// Text that is empty or lacks a final newline fails at once. After that every LF needs a CR
// directly before it: "a\r\nb\n" fails at its second LF, where the preceding character is 'b'. A
// CR without an LF is not looked at.
bool every_line_ends_crlf(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

bool has_line(const std::string& text, const std::string& line) {
    // The LF put in front lets the first line match like any other, and the one before the
    // searched text stops it from matching the tail of a longer line. Both line ends are accepted,
    // because the worker's output mixes them; a last line without a line end is not found.
    return ("\n" + text).find("\n" + line + "\r\n") != std::string::npos ||
           ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Where a run without --out puts its files: output/<drawing stem> beside the built worker, outside
// the test's scratch folder.
fs::path default_output(const std::string& stem) { return fs::path(MURVANE_WORKER_EXE).parent_path() / "output" / stem; }

}  // namespace

TEST_F(DxfWorker, ListContoursPrintsTheTableAndWritesNothing) {
    write("square.dxf", square_dxf());
    // This folder is shared and outlives the test, so an earlier result there would make the last
    // check fail for no reason.
    fs::remove_all(default_output("square"));
    const WorkerRun r = run({"square.dxf", "--list-contours"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can only match at the very start, so a result of 0 means that the
    // output begins with this text.
    EXPECT_EQ(r.out.rfind("Найденные контуры:\n# | role  | pts | size mm       | area m2 | perimeter mm | bbox min -> max\n" +
                              std::string(74, '-') + "\n 1 | outer |",
                          0),
              0u)
        << r.out;
    // 100 x 100 mm is 10,000 mm², shown as 0.0100 m², and four sides of 100 mm give 400.0. These
    // values show that the four loose lines were joined into one closed contour.
    EXPECT_NE(r.out.find("|  0.0100 |        400.0 | (0.0,0.0) -> (100.0,100.0)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nРежим просмотра: G-code не создавался.\n")) << r.out;
    EXPECT_EQ(files_in(dir_ / "work"), std::set<std::string>{"square.dxf"});
    EXPECT_FALSE(fs::exists(default_output("square")));
}

TEST_F(DxfWorker, ListModesShowTheFilterGroupsAndFirstGroup) {
    // The perimeters are 2000, 40 and 1600 mm, so only the 10 mm square falls under the 50 mm
    // limit. The two that remain lie at Y 0 to 500 and Y 2000 to 2400, which puts them in
    // different rows and leaves one contour in the first group.
    write("parts.dxf", dxf_document(rectangle_entity(0, 0, 500, 500) + rectangle_entity(2000, 0, 2010, 10) +
                                    rectangle_entity(0, 2000, 400, 2400)));
    const WorkerRun r = run({"parts.dxf", "--drop-tiny-contours", "--group-mode", "rows", "--group-size", "1000",
                             "--test-first-group", "--list-contours"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Фильтр мелких контуров: исключено 1 из 3 контуров меньше 50 мм по периметру.\n"
                          "Найденные контуры:\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n 3 | outer |"), std::string::npos);  // the table keeps every contour
    EXPECT_NE(r.out.find("\n\nГруппы контуров:\n# | contours |"), std::string::npos);
    EXPECT_EQ(r.out.find("Выбранные группы:"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\n\nТестовая генерация: выбрана только группа #1, контуров: 1.\n\n"
                                "Режим просмотра: G-code не создавался.\n"))
        << r.out;
}

TEST_F(DxfWorker, FastRunWritesTheFourFilesWithWindowsLineEnds) {
    write("plan.dxf", plan_dxf());
    // With --ui-fast no SVG or HTML view is made. One machine then leaves four files: the
    // validation report, its G-code and the two contour and group reports.
    const WorkerRun r = run({"plan.dxf", "--machine", "zu1", "--out", "result", "--ui-fast"});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const fs::path out = dir_ / "work" / "result";
    EXPECT_EQ(files_in(out), (std::set<std::string>{"plan_validation_report.txt", "plan_zu1.gcode",
                                                      "plan_contours_report.txt", "plan_groups_report.txt"}));
    for (const auto& name : files_in(out)) {
        EXPECT_TRUE(every_line_ends_crlf(atomic_file::read_bytes(out / name))) << name;
    }
    EXPECT_EQ(atomic_file::read_bytes(out / "plan_validation_report.txt"),
              "Validation: OK — критичных замечаний нет.\r\n");
    const std::string gcode = atomic_file::read_bytes(out / "plan_zu1.gcode");
    EXPECT_NE(gcode.find("M03"), std::string::npos);

    // The summary: CR LF lines from "Готово" to the move counts.
    const std::size_t start = r.out.find("Готово\r\n");
    // Must stop the test here: substr with npos as its start would throw. Only the part from this
    // point on is held to CR LF, since lines printed earlier in the run end in a bare LF.
    ASSERT_NE(start, std::string::npos) << r.out;
    const std::string summary = r.out.substr(start);
    EXPECT_TRUE(every_line_ends_crlf(summary)) << summary;
    for (const std::string line : {
             "DXF: plan.dxf",
             "Закрытых контуров: 2",
             "Выбрано контуров: 2 | режим выбора: all | номера: auto",
             "Группы: режим=none | размер=250 мм | выбрано групп=1 | порядок групп=natural | номера групп: auto",
             "Проверка рабочей зоны: error",
             "Режим траектории: centerline | offset: 0 mm",
             "Порядок печати: dxf | шов/старт: original",
             "DXF $INSUNITS: missing | scale to mm: 1",
             "Контуров после offset: 2",
             "Validation report: result/plan_validation_report.txt",
             "Открытых путей проигнорировано: 0",
             "Слоёв: 5",
             "Сопло: 30.0 мм | валик: 40 мм | слой: 20 мм | flow: 1 | F: 3000 мм/мин",
             "Калибровка подачи: Mach3 A=1000.0 мм³/ед. | Octopus E=1000.0 мм³/ед. | ZU1 stop advance=5.0 мм",
         }) {
        // has_line compares whole lines, so a changed number, unit or separator in any of these
        // fails. The layer count, bead and feedrate come from defaults and profiles, as the
        // command line sets none of them.
        EXPECT_TRUE(has_line(summary, line)) << line << "\n" << summary;
    }
    EXPECT_EQ(summary.find("Preview"), std::string::npos);
    EXPECT_NE(summary.find("\r\nmoves: printing="), std::string::npos);
    EXPECT_TRUE(summary.ends_with(", layers=5\r\n")) << summary;
    // The contour report is the table the run printed.
    const std::string table = atomic_file::read_bytes(out / "plan_contours_report.txt");
    EXPECT_EQ(table.rfind("# | role  | pts |", 0), 0u);
    // Four line ends: the heading, the dashed rule and one row for each of the two rectangles. The
    // title printed above the table on the console is not part of the file.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
}

TEST_F(DxfWorker, FailedRunLeavesTheEarlierOutputWhole) {
    write("plan.dxf", plan_dxf());
    ASSERT_EQ(run({"plan.dxf", "--machine", "all", "--out", "result", "--ui-fast"}).code, 0);
    const fs::path out = dir_ / "work" / "result";
    std::map<std::string, std::string> before;
    for (const auto& name : files_in(out)) before[name] = atomic_file::read_bytes(out / name);
    // The validation report, three G-code files and two reports. Fixing the count here keeps the
    // comparison at the end from passing on two empty maps.
    ASSERT_EQ(before.size(), 6u);
    // The last preview cannot take its place, after every G-code file was already made.
    fs::create_directories(out / "plan_preview_3d.html" / "held");
    // No --ui-fast this time, so the previews are attempted, and the folder "held" keeps the one
    // in the way from being empty. Three layers instead of the default make the new G-code differ
    // from the old, so a file replaced too early would show in the comparison.
    const WorkerRun failed = run({"plan.dxf", "--machine", "all", "--out", "result", "--layers", "3"});
    EXPECT_NE(failed.code, 0);
    EXPECT_NE(failed.err.find("plan_preview_3d.html"), std::string::npos) << failed.err;
    // The obstacle goes before the listing, because read_bytes below is meant for files and the
    // earlier map has no entry of this name.
    fs::remove_all(out / "plan_preview_3d.html");
    std::map<std::string, std::string> after;
    for (const auto& name : files_in(out)) after[name] = atomic_file::read_bytes(out / name);
    // Comparing the maps checks names and bytes together: a changed file, a missing one and a
    // stray new one all fail.
    EXPECT_EQ(after, before);
}

TEST_F(DxfWorker, FullRunAddsViewsAndPreviews) {
    write("plan.dxf", plan_dxf());
    const WorkerRun r = run({"plan.dxf", "--machine", "all", "--out", "full"});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const fs::path out = dir_ / "work" / "full";
    // Thirteen names: the six files of a fast run for all machines, a 3D view for each of the
    // three G-code files, and the plan and 3D previews, each as SVG and HTML.
    EXPECT_EQ(files_in(out),
              (std::set<std::string>{"plan_validation_report.txt", "plan_mach3.gcode", "plan_mach3_gcode_3d.html",
                                     "plan_zu1.gcode", "plan_zu1_gcode_3d.html", "plan_octopus.gcode",
                                     "plan_octopus_gcode_3d.html", "plan_preview.svg", "plan_preview_3d.svg",
                                     "plan_preview.html", "plan_preview_3d.html", "plan_contours_report.txt",
                                     "plan_groups_report.txt"}));
    // The tail fixes the order of the lines as well as their text: the two previews, then the
    // Mach3 view as the main one, then the views of the other machines marked "extra", then the
    // move counts.
    const std::string tail = r.out.substr(r.out.find("Длина печати: "));
    EXPECT_NE(tail.find("\r\nPreview: full/plan_preview.html\r\nPreview 3D: full/plan_preview_3d.html\r\n"
                        "G-code 3D: full/plan_mach3_gcode_3d.html\r\nG-code 3D extra: full/plan_zu1_gcode_3d.html\r\n"
                        "G-code 3D extra: full/plan_octopus_gcode_3d.html\r\nmoves: "),
              std::string::npos)
        << tail;
}

TEST_F(DxfWorker, FailuresGiveTheirMessageAndExitCode) {
    // The length is given because the literal contains zero bytes, and a plain C string would end
    // at the first of them. The signature text and CR LF take 20 bytes, and 0x1A with three zeros
    // makes 24.
    write("binary.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0", 24));
    // No two of these lines share an end point, so nothing can be joined into a contour. That
    // yields the "LINE:3" and "Open paths found: 3" of the expected message.
    write("lines.dxf", dxf_document(line_entity(0, 0, 100, 0) + line_entity(500, 500, 600, 500) +
                                    line_entity(1000, 0, 1000, 300)));
    write("plan.dxf", plan_dxf());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string stderr_tail;
    };
    const std::vector<Case> cases = {
        {{"binary.dxf"},
         1,
         "ValueError: Binary DXF is not supported yet. Export as ASCII DXF / AutoCAD R12 or 2000 ASCII.\n"},
        {{"lines.dxf"},
         1,
         "RuntimeError: Не найдены замкнутые контуры.\nEntities in DXF: LINE:3.\nOpen paths found: 3. "
         "Unsupported/ignored: none.\nIn CAD/Corel: export closed contours as LWPOLYLINE/POLYLINE, explode blocks, "
         "convert splines to polylines, use ASCII DXF.\n"},
        {{"nope.dxf", "--list-contours"}, 1, "FileNotFoundError: " + (dir_ / "work" / "nope.dxf").string() + "\n"},
        {{"plan.dxf", "--contours", "9"},
         1,
         "RuntimeError: No contours selected for printing. Use --contour-mode all/largest/outer-only/holes-only or "
         "--contours 1,2.\n"},
        // Below the 0.001 mm step of the G-code every layer would be written at Z0.000: refused with
        // the option, before the drawing is read.
        {{"plan.dxf", "--layers", "4", "--layer-height", "1e-9"},
         2,
         "argument --layer-height: must be a number from 0.001 to 100000 mm, got '1e-9'\n"},
        {{"plan.dxf", "--layers", "4", "--first-layer-height", "0.0004"},
         2,
         "argument --first-layer-height: must be a number from 0.001 to 100000 mm, got '0.0004'\n"},
    };
    for (const auto& c : cases) {
        const WorkerRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << r.err;
        // Only the end of stderr is compared, so whatever a run prints ahead of its final message
        // is left open.
        EXPECT_TRUE(r.err.ends_with(c.stderr_tail)) << c.args[0] << "\n" << r.err;
    }
    // The three drawings written above are all that may be left: no failed run puts a file or
    // folder next to them.
    EXPECT_EQ(files_in(dir_ / "work"), (std::set<std::string>{"binary.dxf", "lines.dxf", "plan.dxf"}));
}

// A drawing whose areas would not stay finite is refused at import, naming it, before any
// contour table (which showed an area of "inf").
TEST_F(DxfWorker, ADrawingBeyondAnyMachineIsRefusedAtImport) {
    // The area would be 1e308 x 100 = 1e310, past the largest double of about 1.8e308. The import
    // limit of 1e12 mm catches the coordinate first, and it holds even though the run asks for
    // --skip-validation.
    write("far.dxf", dxf_document(rectangle_entity(0, 0, 1e308, 100)));
    const WorkerRun r = run({"far.dxf", "--machine", "mach3", "--ui-fast", "--out", "o", "--skip-validation"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("ValueError: DXF far.dxf: a point lies 1e+308 mm from the origin, beyond the "
                                "1000000000000.0 mm a drawing may reach. Check the drawing's units and scale.\n"))
        << r.err;
    EXPECT_EQ(r.out.find(" inf "), std::string::npos) << r.out;
    EXPECT_EQ(files_in(dir_ / "work"), std::set<std::string>{"far.dxf"});
}

// A drawing the geometry library cannot take ends with the drawing's name and exit 1: the
// library's own text (a number conversion here) reaches neither stream nor the output folder.
TEST_F(DxfWorker, GeometryLibraryFailureNamesTheDrawing) {
    // 1e11 mm is still under the 1e12 mm import limit, so the drawing is read. Only the scale of
    // 1e300 takes it to 1e311, beyond a double, and so the failure comes in the offset step and
    // not at import.
    write("huge.dxf", dxf_document(rectangle_entity(0, 0, 1e11, 100)));
    // Scaled past the largest double, the corner becomes infinite: the offset cannot grid it.
    const WorkerRun r = run({"huge.dxf", "--machine", "mach3", "--ui-fast", "--out", "o", "--skip-validation",
                             "--model-scale", "1e300", "--path-mode", "offset_in"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("RuntimeError: Не удалось обработать геометрию чертежа huge.dxf. Проверьте и "
                                "исправьте чертёж.\n"))
        << r.err;
    for (const char* library_text : {"convert", "infinity", "Coordinate", "GEOS", "Topology", "Clipper"}) {
        EXPECT_EQ(r.err.find(library_text), std::string::npos) << library_text << "\n" << r.err;
        EXPECT_EQ(r.out.find(library_text), std::string::npos) << library_text << "\n" << r.out;
    }
    EXPECT_EQ(files_in(dir_ / "work"), std::set<std::string>{"huge.dxf"});
}

// No drawing is ever written here, so exit code 2 in place of the 1 for a missing file shows that
// the arguments are judged before the drawing is opened.
TEST_F(DxfWorker, UsageErrorsEndWithTwoBeforeReadingAnything) {
    // A missing drawing would be exit 1: usage errors are found first.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"nope.dxf", "--layers", "5.0"}, "argument --layers: invalid int value: '5.0'"},
        {{"nope.dxf", "--machine", "foo"}, "argument --machine: invalid choice: 'foo'"},
        {{"nope.dxf", "--bogus"}, "unrecognized arguments: --bogus"},
        {{"--list-contours"}, "the following arguments are required: dxf"},
        {{"nope.dxf", "--out"}, "argument --out: expected one argument"},
        {{"nope.dxf", "--layer-height", "1,000.5"}, "argument --layer-height: invalid float value: '1,000.5'"},
        {{"nope.dxf", "--volume-per-axis-mm3", "0"}, "argument --volume-per-axis-mm3: calibration must be greater"},
        {{"nope.dxf", "--volume-per-e-mm3", "-3"}, "argument --volume-per-e-mm3: calibration must be greater"},
        // Machine values beyond any machine would go into the G-code as written.
        {{"nope.dxf", "--safe-z", "1e300"}, "argument --safe-z: must be a number from 0 to 100000 mm, got '1e300'"},
        {{"nope.dxf", "--end-z", "1e300"}, "argument --end-z: must be a number from 0 to 100000 mm, got '1e300'"},
        {{"nope.dxf", "--transition-lift", "1e300"},
         "argument --transition-lift: must be a number from 0 to 100000 mm, got '1e300'"},
        {{"nope.dxf", "--pump-start-delay-ms", "1000000000000000"},
         "argument --pump-start-delay-ms: must be a whole number from 0 to 3600000 ms, got '1000000000000000'"},
        {{"nope.dxf", "--minimum-layer-time", "1e300"},
         "argument --minimum-layer-time: must be a number from 0 to 3600 s, got '1e300'"},
        {{"nope.dxf", "--print-feedrate", "1e12"},
         "argument --print-feedrate: must be a number from 0.001 to 10000000 mm/min, got '1e12'"},
        {{"nope.dxf", "--wall-overlap-percent", "45"},
         "argument --wall-overlap-percent: must be a number from 0 to 30 %, got '45'"},
    };
    // The cases cover three layers of checking: the shape of the command line, the conversion of a
    // value, and its range. The "-3" after --volume-per-e-mm3 must arrive as that option's value,
    // since the complaint expected is about the calibration and not about an unknown option.
    for (const auto& [args, message] : cases) {
        const WorkerRun r = run(args);
        EXPECT_EQ(r.code, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Not even an output folder may appear after a usage error.
    EXPECT_TRUE(files_in(dir_ / "work").empty());
}

// The profiles beside the worker go into the G-code as they stand: a value of the wrong kind or
// beyond its range, or a file that is no JSON object, ends the run with 2 before anything is
// written, naming the file, the key, the value and the range.
TEST_F(DxfWorker, BadProfileValuesAreRefusedNamingTheFile) {
    // The copy has to be made before the first run, because the cases below overwrite profile
    // files in it.
    const fs::path profiles = use_own_worker();
    write("plan.dxf", plan_dxf());
    // Shows that the copied profiles are accepted unchanged, so each refusal below comes from the
    // one value its case puts in. The output is then deleted, because every case expects plan.dxf
    // to be alone in the folder.
    const WorkerRun good = run({"plan.dxf", "--machine", "all", "--out", "good", "--ui-fast"});
    ASSERT_EQ(good.code, 0) << good.err;
    fs::remove_all(dir_ / "work" / "good");

    struct Case {
        const char* file;
        const char* key;    // empty: `value` is the whole file
        std::string value;  // JSON text
        std::string refusal;  // after "<key> must be "; empty for a whole file
    };
    const std::string mm = "a number from 0 to 100000 mm";
    const std::string calibration = "a number from 1e-06 to 1000000000 mm³";
    const Case cases[] = {
        {"machine_mach3.json", "safe_z", "-500.0", mm},
        {"machine_mach3.json", "safe_z", "1e300", mm},
        {"machine_mach3.json", "safe_z", "\"50\"", mm},
        {"machine_mach3.json", "extrusion_axis", "\"A\\nG0 Z-100\"", "one of 'A', 'B', 'C', 'E'"},
        {"machine_mach3.json", "extrusion_axis", "1", "one of 'A', 'B', 'C', 'E'"},
        {"machine_mach3.json", "volume_per_axis_mm3", "-1", calibration},
        {"machine_octopus.json", "volume_per_e_mm3", "0", calibration},
        {"machine_octopus.json", "x_max", "NaN", "a number from -1000000 to 1000000 mm"},
        {"machine_zu1.json", "end_z", "Infinity", mm},
        {"machine_zu1.json", "z_max", "true", "a number from -100000 to 100000 mm"},
        {"machine_zu1.json", "default_s", "1560.5", "a whole number from 0 to 1000000"},
        {"machine_zu1.json", "pump_start_delay_ms", "-1", "a whole number from 0 to 3600000 ms"},
        {"machine_zu1.json", "default_feedrate", "null", "a number from 0.001 to 10000000 mm/min"},
        {"machine_zu1.json", "name", "[1]", "a text"},
        {"material_concrete.json", "bead_width_mm", "0", "a number from 0.001 to 100000 mm"},
        {"machine_zu1.json", "", "safe_z: 50", ""},
        {"machine_mach3.json", "", "", ""},
        {"machine_octopus.json", "", "[]", ""},
        {"machine_octopus.json", "safe-z", "50", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.key + " " + c.value);
        const fs::path file = profiles / c.file;
        const std::string shipped = atomic_file::read_bytes(file);
        // The start shared by every refusal. The whole of stderr is compared with it, so the path
        // must be quoted by the same function that the message is expected to use.
        const std::string where = "MurvaneWorker dxf: error: profile " + pynum::quote_text(file.string());
        std::string expected;
        if (*c.key) {
            // One key is replaced or added in the shipped profile and the rest stays valid, so the
            // message can only concern that key. Parsing the value as JSON keeps its kind: the
            // case "\"50\"" becomes a text and is refused although 50 as a number would fit.
            json_io::Json profile = json_io::loads(shipped);
            const json_io::Json value = json_io::loads(c.value);
            profile[c.key] = value;
            atomic_file::write_bytes(file, json_io::dumps_line(profile));
            // A case that has a key but no refusal text stands for an unknown key, as with
            // "safe-z", spelled with a hyphen. The others name the accepted range or choices and
            // repeat the value through value_text.
            expected = c.refusal.empty() ? where + ": unknown key " + pynum::quote_text(c.key) + "\n"
                                         : where + ": " + c.key + " must be " + c.refusal + ", got " +
                                               request_limits::value_text(value) + "\n";
        } else {
            atomic_file::write_bytes(file, c.value);
            // "[]" is valid JSON of the wrong kind, so the message names the kind; the other
            // whole-file cases cannot be parsed at all.
            expected = where + (c.value == "[]" ? " must hold a JSON object, not array\n"
                                                : " must hold a JSON object, but it is not readable as JSON\n");
        }
        const WorkerRun r = run({"plan.dxf", "--machine", "all", "--out", "o", "--ui-fast"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files_in(dir_ / "work"), std::set<std::string>{"plan.dxf"});
        // Puts the shipped text back so that the next case starts from a good set. The checks
        // above are EXPECT and not ASSERT, so a failed one still reaches this line.
        atomic_file::write_bytes(file, shipped);
    }
    // A value beyond its range is refused even where an option would replace it.
    atomic_file::write_bytes(profiles / "machine_mach3.json", R"({"safe_z": -500, "extrusion_axis": "A"})");
    // The option alone would be fine at 50, but the profile is checked on its own first, so -500
    // still ends the run with 2.
    const WorkerRun overridden = run({"plan.dxf", "--machine", "mach3", "--out", "o", "--safe-z", "50"});
    EXPECT_EQ(overridden.code, 2);
    EXPECT_NE(overridden.err.find("safe_z must be a number from 0 to 100000 mm, got -500\n"), std::string::npos)
        << overridden.err;
}

// A drawing holding one closed outline twice, the second from another corner and the other way
// round, prints it once: the same G-code as the outline drawn once, and a warning naming both.
TEST_F(DxfWorker, ADuplicatedOutlineIsPrintedOnce) {
    const std::vector<std::array<double, 2>> outline = {{500, 500}, {1500, 500}, {1500, 1300}, {500, 1300}};
    const std::vector<std::array<double, 2>> again = {{1500, 1300}, {1500, 500}, {500, 500}, {500, 1300}};
    fs::create_directories(dir_ / "work" / "once");
    fs::create_directories(dir_ / "work" / "twice");
    // Both drawings carry the same file name in different folders, so the outputs get equal names
    // and a drawing name written into the G-code could not make the two differ.
    write("once/wall.dxf", dxf_document(outline_entity(outline)));
    write("twice/wall.dxf", dxf_document(outline_entity(outline) + outline_entity(again)));
    std::map<std::string, WorkerRun> runs;
    for (const char* name : {"once", "twice"}) {
        runs[name] = run({std::string(name) + "/wall.dxf", "--machine", "all", "--ui-fast", "--out",
                          std::string(name) + "/o", "--layers", "2"});
        ASSERT_EQ(runs[name].code, 0) << name << runs[name].err;
    }
    const std::string warning = "[WARNING] DUPLICATE_CONTOUR: Контур #2: совпадает с контуром #1 и печатается один раз.";
    // The warning replaces the "Validation: OK" line, and the exact comparison also shows that it
    // is given once and that nothing else is reported.
    EXPECT_EQ(atomic_file::read_bytes(dir_ / "work" / "twice" / "o" / "wall_validation_report.txt"),
              "Validation report:\r\n" + warning + "\r\n");
    EXPECT_TRUE(has_line(runs["twice"].out, warning)) << runs["twice"].out;
    for (const char* machine : {"mach3", "zu1", "octopus"}) {
        const std::string file = std::string("wall_") + machine + ".gcode";
        EXPECT_EQ(atomic_file::read_bytes(dir_ / "work" / "twice" / "o" / file),
                  atomic_file::read_bytes(dir_ / "work" / "once" / "o" / file))
            << file;
    }
    // Four sides on two layers make 8 printing moves, with one travel per layer. The path is 2 x
    // (1000 + 800) = 3600 mm, and 3600 x 40 mm bead x 20 mm layer x 2 layers = 5,760,000 mm³, or
    // 5.760 l. Printing the copy as well would double both figures.
    for (const std::string line : {"moves: printing=8, travel=2, layers=2", "Расчётный объём смеси: 5.760 л"}) {
        EXPECT_TRUE(has_line(runs["once"].out, line)) << line << "\n" << runs["once"].out;
        EXPECT_TRUE(has_line(runs["twice"].out, line)) << line << "\n" << runs["twice"].out;
    }
    // Strict validation stops at the warning, as at any other.
    const WorkerRun strict = run({"twice/wall.dxf", "--machine", "zu1", "--ui-fast", "--out", "strict",
                                  "--strict-validation"});
    EXPECT_EQ(strict.code, 1);
    // The run stops before its output folder is created.
    EXPECT_FALSE(fs::exists(dir_ / "work" / "strict"));
}

TEST_F(DxfWorker, OptionsReachTheRun) {
    write("plan.dxf", plan_dxf());
    // The values are written in awkward but accepted forms: "2,5e1" with a decimal comma means 25,
    // and " b " is trimmed and raised to B. With the origin at the centre, a 3000 mm workspace
    // runs from -1500 to 1500 in X, and 2500 mm from -1250 to 1250 in Y, while Z still starts at
    // 0.
    const WorkerRun r = run({"plan.dxf", "--machine", "mach3", "--out", "o", "--ui-fast", "--model-move-x", "-50",
                       "--layer-height", "2,5e1", "--volume-per-axis-mm3", "2,5", "--extrusion-axis", " b ",
                       "--seam-mode", "fixed", "--seam-x", "100", "--seam-y", "2.5", "--clip-to-workspace",
                       "--workspace-x", "3000", "--workspace-y", "2500", "--workspace-z", "1000",
                       "--workspace-origin", "center", "--bounds-mode", "off"});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    for (const std::string line : {
             "Размещение модели: X=-50 мм | Y=0 мм | Rz=0° | scale=1",
             "Обрезка траектории по рабочему объёму: X=-1500..1500, Y=-1250..1250, Z=0..1000 мм.",
             "Порядок печати: dxf | шов/старт: fixed (100, 2.5)",
             "Калибровка подачи: Mach3 A=2.5 мм³/ед. | Octopus E=1000.0 мм³/ед. | ZU1 stop advance=5.0 мм",
             "Сопло: 30.0 мм | валик: 40 мм | слой: 25 мм | flow: 1 | F: 3000 мм/мин",
         }) {
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    }
    const std::string gcode = atomic_file::read_bytes(dir_ / "work" / "o" / "plan_mach3.gcode");
    // The chosen axis letter must replace the profile's default everywhere: B words appear and no
    // A word remains.
    EXPECT_NE(gcode.find(" B"), std::string::npos);
    EXPECT_EQ(gcode.find(" A"), std::string::npos);
}

TEST_F(DxfWorker, LayerCountIgnoresTransitionLiftsAndSpiralMoves) {
    write("plan.dxf", plan_dxf());
    write("square.dxf", dxf_document(rectangle_entity(0, 0, 500, 500)));
    // Two separate contours force a move between them on each layer, and each of those rises by 30
    // mm. Counting every height in the path would take the lifted ones for layers; the answer must
    // stay at the default 5.
    const WorkerRun lifted = run({"plan.dxf", "--machine", "zu1", "--out", "a", "--ui-fast", "--transition-lift", "30"});
    ASSERT_EQ(lifted.code, 0) << lifted.err;
    EXPECT_TRUE(has_line(lifted.out, "Слоёв: 5")) << lifted.out;
    EXPECT_TRUE(lifted.out.ends_with(", layers=5\r\n"));
    // Vase mode climbs along the contour, so its moves lie at many heights between layers, yet the
    // count must be the 4 asked for. It gets the drawing with a single contour.
    const WorkerRun vase = run({"square.dxf", "--machine", "zu1", "--out", "b", "--ui-fast", "--vase-mode", "--layers", "4"});
    ASSERT_EQ(vase.code, 0) << vase.err;
    EXPECT_TRUE(has_line(vase.out, "Слоёв: 4")) << vase.out;
    EXPECT_TRUE(vase.out.ends_with(", layers=4\r\n"));
}

TEST_F(DxfWorker, OutOfBoundsFollowsTheBoundsMode) {
    write("plan.dxf", plan_dxf());
    // The slab reaches X=1100, 100 mm past the limit set here. No --bounds-mode is given, so the
    // default "error" applies: the finding goes to stdout, the final reason to stderr, and no
    // output folder is made.
    const WorkerRun strict = run({"plan.dxf", "--machine", "zu1", "--out", "a", "--ui-fast", "--x-max", "1000"});
    EXPECT_EQ(strict.code, 1);
    EXPECT_NE(strict.out.find("\n[ERROR] OUT_OF_BOUNDS: "), std::string::npos) << strict.out;
    EXPECT_TRUE(strict.err.ends_with("RuntimeError: Validation failed. G-code export stopped. Fix DXF/toolpath or run "
                                     "with --skip-validation if you deliberately accept the risk.\n"))
        << strict.err;
    EXPECT_FALSE(fs::exists(dir_ / "work" / "a"));

    // Same drawing and same limit: only the mode differs, so the finding becomes a warning in the
    // report and the run completes.
    const WorkerRun lenient = run({"plan.dxf", "--machine", "zu1", "--out", "b", "--ui-fast", "--x-max", "1000",
                             "--bounds-mode", "warning"});
    ASSERT_EQ(lenient.code, 0) << lenient.err;
    const std::string report = atomic_file::read_bytes(dir_ / "work" / "b" / "plan_validation_report.txt");
    EXPECT_EQ(report.rfind("Validation report:\r\n[WARNING] OUT_OF_BOUNDS: ", 0), 0u) << report;

    // Skipping validation also drops its report file and every mention of it on stdout, which is
    // why three files are expected here and not four. The run takes yet another machine, so the
    // file name follows that choice too.
    const WorkerRun skipped = run({"plan.dxf", "--machine", "reda_r1e", "--out", "c", "--ui-fast", "--x-max", "1000",
                             "--skip-validation"});
    ASSERT_EQ(skipped.code, 0) << skipped.err;
    EXPECT_EQ(files_in(dir_ / "work" / "c"),
              (std::set<std::string>{"plan_reda_r1e.gcode", "plan_contours_report.txt", "plan_groups_report.txt"}));
    EXPECT_EQ(skipped.out.find("Validation"), std::string::npos);
}

TEST_F(DxfWorker, GeometryAnalysisReportsBeforeTheToolpath) {
    // A 7.5 mm square has a perimeter of 30 mm, under the 50 mm that counts as tiny, which gives a
    // warning but no error.
    write("small.dxf", dxf_document(rectangle_entity(0, 0, 7.5, 7.5)));
    const WorkerRun r = run({"small.dxf", "--machine", "zu1", "--out", "o", "--ui-fast"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string stage = "Этап 1/2: анализ исходной геометрии...\nValidation report:\n[WARNING] TINY_CONTOUR: ";
    // The stage text is found at the first mention of stage 1, so the report follows that heading
    // directly, with nothing printed in between.
    EXPECT_EQ(r.out.find(stage), r.out.find("Этап 1/2")) << r.out;
    // The same warning is expected a second time after stage 2 begins: the drawing is examined
    // first, and the finished toolpath is validated again later.
    EXPECT_NE(r.out.find("\nЭтап 1/2: анализ завершён. Этап 2/2: построение слоёв и G-code...\nValidation report:\n"
                         "[WARNING] TINY_CONTOUR: "),
              std::string::npos)
        << r.out;
    const WorkerRun strict = run({"small.dxf", "--machine", "zu1", "--out", "s", "--strict-validation"});
    EXPECT_EQ(strict.code, 1);
    EXPECT_TRUE(strict.err.ends_with(
        "RuntimeError: Анализ геометрии не пройден. Исправьте отмеченные контуры и повторите нарезку.\n"));
    // The line announcing stage 2 must be missing, which shows that strict mode stops at the
    // analysis and builds no layers.
    EXPECT_EQ(strict.out.find("Этап 1/2: анализ завершён"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "work" / "s"));
}

// An offset tidies a crossing outline into clean rings: every path mode refuses the drawing
// itself, before anything is written.
TEST_F(DxfWorker, CrossingOutlinesFailInEveryPathMode) {
    // Four ways for an outline to meet itself: the bowtie's diagonals cross at (700,700), two
    // slanted edges of the figure eight at (1100,900), "doubled" goes round one square twice
    // within a single polyline, and "spike" runs out to (1300,700) and back along the same line.
    // The same square drawn as two polylines would be a duplicate instead, which only warns.
    const struct {
        const char* name;
        std::vector<std::array<double, 2>> outline;
    } drawings[] = {
        {"bowtie", {{500, 500}, {900, 900}, {900, 500}, {500, 900}}},
        {"figure8", {{500, 500}, {900, 500}, {1300, 1300}, {1300, 1700}, {900, 1700}, {900, 1300}, {1300, 500}}},
        {"doubled", {{500, 500}, {900, 500}, {900, 900}, {500, 900}, {500, 500}, {900, 500}, {900, 900}, {500, 900}}},
        {"spike", {{500, 500}, {900, 500}, {900, 700}, {1300, 700}, {900, 700}, {900, 900}, {500, 900}}},
    };
    const std::string crossing = "\n[ERROR] SELF_INTERSECTION: Контур #1: найдено самопересечение исходной геометрии.\n";
    for (const auto& d : drawings) {
        const std::string file = std::string(d.name) + ".dxf";
        write(file, dxf_document(outline_entity(d.outline)));
        for (const char* mode : {"centerline", "offset_in", "offset_out"}) {
            SCOPED_TRACE(file + " " + mode);
            // Each drawing and mode gets its own folder name, so the check that nothing was
            // written cannot be confused by another combination.
            const std::string out = std::string(d.name) + "_" + mode;
            const WorkerRun r = run({file, "--machine", "mach3", "--ui-fast", "--out", out, "--path-mode", mode,
                                     "--offset-distance", "20"});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.out.find(crossing), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.ends_with(
                "RuntimeError: Анализ геометрии не пройден. Исправьте отмеченные контуры и повторите нарезку.\n"))
                << r.err;
            EXPECT_FALSE(fs::exists(dir_ / "work" / out));
        }
    }
    // A clean outline with a hole offsets and passes.
    write("good.dxf", dxf_document(outline_entity({{500, 500}, {900, 500}, {900, 900}, {500, 900}}) +
                                   outline_entity({{600, 600}, {800, 600}, {700, 800}})));
    // The counterpart to the refusals: a triangular hole inside a 400 mm square meets nothing, so
    // the same 20 mm offset must go through in both directions. Without it, a check that refused
    // every offset would pass the loop above.
    for (const char* mode : {"offset_in", "offset_out"}) {
        const WorkerRun r = run({"good.dxf", "--machine", "mach3", "--ui-fast", "--out", mode, "--path-mode", mode,
                                 "--offset-distance", "20"});
        ASSERT_EQ(r.code, 0) << mode << r.err;
        EXPECT_TRUE(has_line(r.out, "Validation: OK — критичных замечаний нет.")) << r.out;
        EXPECT_TRUE(fs::exists(dir_ / "work" / mode / "good_mach3.gcode"));
    }
}

// ---- in-process ----

namespace {

// Runs the parser alone, with no files and no process. What it prints to its output stream is
// dropped, and the error text is copied only for callers that pass a string.
dxf_to_gcode::ParsedCommandLine parse(const std::vector<std::string>& args, std::string* err_text = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    auto parsed = dxf_to_gcode::parse_command_line(args, out, err);
    if (err_text) *err_text = err.str();
    return parsed;
}

}  // namespace

TEST(DxfCommandLine, ValuesConvertAsTheDesktopSendsThem) {
    // Mixes the forms a caller may send: negative numbers as separate arguments, which must not be
    // taken for options, a decimal comma with spaces around it, "--layers=7" joined by an equals
    // sign, and the drawing's name between two options.
    const auto parsed = parse({"--model-move-x", "-250", "a.dxf", "--layer-height", " 2,5 ", "--layers=7",
                               "--contours", "-3", "--layer-shape-amount", "-50", "--layer-shift-x", "-2,5", "--vase-mode"});
    ASSERT_TRUE(parsed.options);
    const auto& o = *parsed.options;
    EXPECT_EQ(o.dxf, "a.dxf");
    EXPECT_EQ(o.model_move_x, -250.0);
    EXPECT_EQ(o.layer_height, 2.5);
    EXPECT_EQ(o.layers, 7);
    // Contours stay text, so "-3" is kept as typed and not turned into a number here.
    EXPECT_EQ(o.contours, "-3");
    EXPECT_EQ(o.layer_shape_amount, -50.0);
    EXPECT_EQ(o.layer_shift_x, -2.5);
    EXPECT_TRUE(o.vase_mode);
    // An option that was not given stays empty, which tells it apart from one set to its usual
    // value.
    EXPECT_FALSE(o.scale.has_value());
    EXPECT_EQ(o.machine, "all");

    std::string err;
    // "inf" would parse as a float in many libraries, but here it is refused like any other text
    // that is no number.
    EXPECT_EQ(parse({"a.dxf", "--scale", "inf"}, &err).exit_code, 2);
    EXPECT_NE(err.find("argument --scale: invalid float value: 'inf'"), std::string::npos);
    // A plain switch takes no value, and only one drawing is accepted, so both of these end as
    // usage errors.
    EXPECT_EQ(parse({"a.dxf", "--vase-mode=1"}).exit_code, 2);
    EXPECT_EQ(parse({"a.dxf", "b.dxf"}).exit_code, 2);

    std::ostringstream help;
    std::ostringstream none;
    const auto h = dxf_to_gcode::parse_command_line({"a.dxf", "--help"}, help, none);
    EXPECT_EQ(h.exit_code, 0);
    // Help ends with exit code 0 and no options, so a caller has to test the options before using
    // them; the exit code alone does not say that there is work to do.
    EXPECT_FALSE(h.options);
    EXPECT_NE(help.str().find(dxf_to_gcode::DESCRIPTION), std::string::npos);
    EXPECT_LT(help.str().find("--machine"), help.str().find("--z-max"));
}

// Profiles of a program folder of the test's own: what the run needs and what it may lack.
class DxfProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("murvane_dxfp_" + std::string(info->name()) + "_" +
                                             std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "profiles");
        // The profiles are deliberately thin: no nozzle in the material, no end height for Mach3
        // or ZU1, and no calibration for Octopus. The tests below depend on these gaps, so adding
        // a key here changes what they prove.
        write_profile("material_concrete.json",
                      R"({"bead_width_mm": 40, "layer_height_mm": 20.0, "flow_multiplier": 1.0, "default_feedrate_mm_min": 3000})");
        write_profile("machine_mach3.json", R"({"safe_z": 50, "extrusion_axis": "A", "volume_per_axis_mm3": 1000})");
        write_profile("machine_zu1.json", R"({"safe_z": 50, "default_s": 1560, "default_feedrate": 3000})");
        write_profile("machine_octopus.json", R"({"safe_z": 50})");
        atomic_file::write_bytes(dir_ / "plan.dxf", plan_dxf());
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write_profile(const std::string& name, const std::string& text) {
        atomic_file::write_bytes(dir_ / "profiles" / name, text);
    }
    // Calls the program in this process with dir_ as its own folder, so profiles come from
    // dir_/profiles and output goes to dir_/output/plan. Errors therefore arrive as exceptions and
    // not as exit code 1. Both streams are emptied first, so they hold the latest run only.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), (dir_ / "plan.dxf").string());
        out_.str("");
        err_.str("");
        return dxf_to_gcode::run(args, out_, err_, dir_);
    }
    fs::path dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(DxfProfiles, MissingKeysFailOnlyWhereTheyAreRead) {
    // Mach3 without an end height ends at 200; all machines need the ZU1 end height.
    EXPECT_EQ(run({"--machine", "mach3", "--ui-fast", "--skip-validation"}), 0) << err_.str();
    const std::string gcode = atomic_file::read_bytes(dir_ / "output" / "plan" / "plan_mach3.gcode");
    EXPECT_NE(gcode.find("Z200"), std::string::npos);
    // Values the profiles lack are shown as not set or n/a and do not stop the run, because the
    // Mach3 G-code does not need them. The calibration appears as 1000 without a decimal part,
    // just as this profile writes it.
    EXPECT_NE(out_.str().find("Сопло: не задано мм | валик: 40 мм"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("Калибровка подачи: Mach3 A=1000 мм³/ед. | Octopus E=n/a мм³/ед. | ZU1 stop advance=n/a"),
              std::string::npos);
    // Clears the output of the run that succeeded, or the checks below would find its files and
    // blame the failing run.
    fs::remove_all(dir_ / "output");
    // Caught by hand and not with EXPECT_THROW, because the text must name the missing key. The
    // quotes are part of the message.
    try {
        run({"--machine", "all", "--ui-fast"});
        FAIL() << "expected a missing key";
    } catch (const errors::KeyError& e) {
        EXPECT_STREQ(e.what(), "'end_z'");
    }
    // A run that fails leaves no output at all, not even the files written before the failure.
    EXPECT_EQ(fs::exists(dir_ / "output" / "plan" / "plan_mach3.gcode"), false);
    EXPECT_FALSE(fs::exists(dir_ / "output" / "plan" / "plan_validation_report.txt"));

    // The list mode needs none of the keys, only four JSON objects.
    for (const char* name : {"material_concrete.json", "machine_mach3.json", "machine_zu1.json", "machine_octopus.json"}) {
        write_profile(name, "{}");
    }
    // The loop has emptied all four profiles, and listing still succeeds, while the next line
    // shows that a real ZU1 run with the same files fails on a missing key.
    EXPECT_EQ(run({"--list-groups"}), 0);
    EXPECT_THROW(run({"--machine", "zu1"}), errors::KeyError);
    const std::string zu1 = pynum::quote_text((dir_ / "profiles" / "machine_zu1.json").string());
    // The three bytes in front are a UTF-8 byte order mark. With them even an empty object counts
    // as unreadable, although the same "{}" was accepted a moment ago.
    write_profile("machine_zu1.json", "\xEF\xBB\xBF{}");
    EXPECT_EQ(run({"--list-contours"}), 2);
    EXPECT_EQ(err_.str(), "MurvaneWorker dxf: error: profile " + zu1 +
                              " must hold a JSON object, but it is not readable as JSON\n");
    write_profile("machine_zu1.json", "[]");
    EXPECT_EQ(run({"--list-contours"}), 2);
    EXPECT_EQ(err_.str(), "MurvaneWorker dxf: error: profile " + zu1 + " must hold a JSON object, not array\n");
    // A profile that is absent raises an exception, unlike one with bad content, which gives exit
    // code 2. This holds in list mode too, so all four files must exist for any run.
    fs::remove(dir_ / "profiles" / "machine_zu1.json");
    EXPECT_THROW(run({"--list-contours"}), errors::FileNotFoundError);
}


// A drawing cut to the bed leaves the amounts beside its G-code; one on the bed leaves nothing.
TEST_F(DxfWorker, DrawingCutToTheBedNamesWhatWasCut) {
    // The wall measures 4000 x 3000 mm on a 3000 x 2500 mm bed, so 1000 mm stick out in X and 500
    // mm in Y. It starts at the origin, so no "min" side is named, and nothing is cut in Z. The
    // plan ends at X=1100 and Y=1300 and fits whole.
    struct Case {
        const char* stem;
        std::string drawing;
        std::string clipping;  // the file's text; empty: no file
    } cases[] = {
        {"wall", dxf_document(rectangle_entity(0, 0, 4000, 3000)),
         R"([{"model": "wall.dxf", "axis": "X", "side": "max", "outside_mm": 1000.0, "limit_mm": 3000.0}, )"
         R"({"model": "wall.dxf", "axis": "Y", "side": "max", "outside_mm": 500.0, "limit_mm": 2500.0}])"
         "\n"},
        {"plan", plan_dxf(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        write(std::string(c.stem) + ".dxf", c.drawing);
        // Bounds checking is off so that the oversized wall is cut and exported, where the default
        // mode would stop the run.
        const WorkerRun r = run({std::string(c.stem) + ".dxf", "--machine", "zu1", "--out", c.stem, "--ui-fast",
                                 "--bounds-mode", "off", "--clip-to-workspace", "--workspace-x", "3000",
                                 "--workspace-y", "2500", "--workspace-z", "1000"});
        ASSERT_EQ(r.code, 0) << r.err << r.out;
        const fs::path file = dir_ / "work" / c.stem / (std::string(c.stem) + "_workspace_clipping.json");
        // A missing file is read as an empty text, which is how a case says that none is expected,
        // so one comparison covers both the exact JSON and its absence.
        EXPECT_EQ(fs::exists(file) ? atomic_file::read_bytes(file) : std::string(), c.clipping);
    }
}
