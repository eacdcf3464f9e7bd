/*
 * Starts the built worker program through the shell and checks its exit code and the words an
 * operator reads when a job goes wrong. Cases stand in a table: a set-up writes a request or a
 * drawing into a fresh folder, run_in starts the worker there, and one loop examines the last line
 * of standard error and, for the mesh jobs, the error in result.json. A list of words from parsers
 * and the system must not turn up in these texts, whose length is bounded too. Helpers build
 * requests that are valid as they stand, so that a case states just what it changes.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/json_io.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

struct WorkerRun {
    // Stays -1 when the pipe cannot be opened or the command was ended by a signal. Real exit
    // codes run from 0 to 255, so the two cannot be confused.
    int code = -1;
    std::string err;
};

// Runs the built worker program as the desktop program would, capturing standard error.
WorkerRun run_worker(const std::string& args) {
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output alone is thrown away. The other way round both would be lost.
    const std::string cmd = std::string(MURVANE_WORKER_EXE) + " " + args + " 2>&1 1>/dev/null";
    WorkerRun run;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) run.err += buf;
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The worker in `dir` with the arguments; file_blocks limits the size of every file it writes
// (512-byte blocks), so that a write past it fails as on a full disk.
WorkerRun run_in(const fs::path& dir, const std::vector<std::string>& args, std::optional<int> file_blocks) {
    // Changing the folder first lets a case name its drawing by a bare file name.
    std::string cmd = "cd '" + dir.string() + "' && ";
    // A signal that is ignored stays ignored across exec, so a write past the limit returns an
    // error that the worker can report instead of killing it. With 4 blocks the limit is 2048
    // bytes; err.txt and result.json fall under it too and must fit to arrive whole.
    if (file_blocks) cmd += "trap '' XFSZ; ulimit -f " + std::to_string(*file_blocks) + "; ";
    // exec puts the worker in the shell's place, so the status read below is the worker's own.
    cmd += std::string("exec '") + MURVANE_WORKER_EXE + "'";
    // Arguments are quoted as they are, so none may contain a single quote.
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + (dir / "err.txt").string() + "' 1>/dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir / "err.txt")};
}

// Writes the model as well and returns a request that is complete. The box is 100 high and the
// layers 20, which makes about five layers and keeps the job small.
Json slice_request(const fs::path& dir) {
    murvane::test_fixture::write_box_stl(dir / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    return Json{{"specs", Json::array({{{"path", (dir / "box.stl").string()}, {"kind", "stl"}}})},
                {"output_dir", (dir / "out").string()},
                {"output_stem", "box"},
                {"machine", "all"},
                {"layers", nullptr},
                {"layer_height", 20.0},
                {"bead_width", 50.0}};
}

Json preview_request(const fs::path& dir) {
    murvane::test_fixture::write_box_stl(dir / "box.stl", {0, 0, 0}, {10, 10, 10});
    return Json{{"paths", Json::array({(dir / "box.stl").string()})},
                {"cache_dir", (dir / "cache").string()},
                {"progress_path", (dir / "progress.json").string()}};
}

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the worker starts. Binary mode keeps the bytes as given, which the cut and broken inputs
// rely on.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A request as text with `key: value` spliced in, so that it can hold NaN as a request file does.
std::string with_raw(const Json& request, const std::string& key, const std::string& value) {
    std::string text = murvane::json_io::dumps_line(request);
    // Inserts before the last character, which must be the closing brace, and begins with a comma,
    // so the request must not be empty: {"a": 1} becomes {"a": 1, "k": NaN}. A key that is already
    // there, such as bead_width, then stands twice, and its case expects the later value to count.
    text.insert(text.size() - 1, ", \"" + key + "\": " + value);
    return text;
}

// The smallest drawing with one line, as pairs of group code and value. The caller chooses just
// the value of code 10, the x of the start point.
std::string dxf_line(const std::string& x1) {
    return "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n" + x1 + "\n20\n0\n11\n100\n21\n100\n0\nENDSEC\n0\nEOF\n";
}

}  // namespace

// A wrong call gives 2, while the jobs that fail in the table below give 1, so the caller can tell
// the two apart.
TEST(WorkerEntry, UsageErrorsExitWithTwo) {
    const WorkerRun none = run_worker("");
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "Usage: MurvaneWorker.exe <dxf|mesh_slice|mesh_preview|postprocess> ...\n");
    const WorkerRun unknown = run_worker("slice_everything");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err, "Unknown worker mode: slice_everything\n");
}

TEST(WorkerEntry, FailuresSpeakInOperatorWordsNamingTheFileOrKey) {
    // The request (or drawing) of each case is written by its set-up into the run's folder;
    // `says` must be in the operator's text, none of the parser's or the system's own words.
    struct Case {
        const char* name;
        const char* job;  // "mesh_slice", "mesh_preview" or "dxf"
        std::function<void(const fs::path&)> set_up;
        // With 0 the loop checks nothing beyond the exit code.
        int code;
        std::string says;
        std::optional<int> file_blocks = std::nullopt;
        // Counted in bytes, with 200 more allowed by the loop. The drawing with a million digits
        // lowers it to 600, so a message that repeats the number whole fails.
        std::size_t longest = 2000;  // the text stays short whatever the input holds
    };
    // Makes a set-up from a change to a valid request. The change runs after the model has been
    // written, so it can also cut or replace files in the folder. It is captured by value because
    // the returned function outlives this call.
    const auto slice = [](std::function<void(Json&, const fs::path&)> change) {
        return [change](const fs::path& dir) {
            Json request = slice_request(dir);
            change(request, dir);
            write(dir / "request.json", murvane::json_io::dumps_line(request));
        };
    };
    // The same for previews. Cases with NaN or Infinity go round both helpers and have the value
    // spliced into the request's text.
    const auto preview = [](std::function<void(Json&, const fs::path&)> change) {
        return [change](const fs::path& dir) {
            Json request = preview_request(dir);
            change(request, dir);
            write(dir / "request.json", murvane::json_io::dumps_line(request));
        };
    };
    const Case cases[] = {
        {"empty slice request", "mesh_slice", [](const fs::path& dir) { write(dir / "request.json", ""); }, 1,
         "request.json' is empty"},
        {"empty preview request", "mesh_preview", [](const fs::path& dir) { write(dir / "request.json", " \n"); }, 1,
         "request.json' is empty"},
        {"broken request", "mesh_slice", [](const fs::path& dir) { write(dir / "request.json", "{\"specs\": [\n"); },
         1, "request.json' is damaged: its JSON text breaks at line 2, column 1"},
        {"missing model", "mesh_slice",
         slice([](Json& r, const fs::path& dir) { r["specs"][0]["path"] = (dir / "missing.stl").string(); }), 1,
         "missing.stl' не существует"},
        {"folder as model", "mesh_slice",
         slice([](Json& r, const fs::path& dir) {
             // The suffix is that of a model, so the name alone does not show that this is a
             // folder.
             fs::create_directory(dir / "folder.stl");
             r["specs"][0]["path"] = (dir / "folder.stl").string();
         }),
         1, "folder.stl' — папка, а не файл"},
        {"mesh cache folder that is a file", "mesh_slice",
         slice([](Json& r, const fs::path& dir) {
             // Two models take the compact road, which keeps its tables in the cache folder.
             r["specs"].push_back(r["specs"][0]);
             // Moves the second box 2000 along x, clear of the first, which is 1000 wide.
             r["specs"][1]["offset"] = Json::array({2000.0, 0.0});
             r["mesh_cache_dir"] = (dir / "box.stl").string();
         }),
         1, "box.stl' — файл, а не папка"},
        {"stem too long", "mesh_slice", slice([](Json& r, const fs::path&) { r["output_stem"] = std::string(300, 's'); }),
         1, "_zu1.gcode' слишком длинное для файловой системы"},
        {"full disk", "mesh_slice", slice([](Json&, const fs::path&) {}), 1,
         "out/box_report.json' превысил наибольший допустимый размер файла", 4},
        {"unknown key", "mesh_slice", slice([](Json& r, const fs::path&) { r["infill_pattern"] = "grid"; }), 1,
         "the request holds the key 'infill_pattern', which the slice does not know"},
        {"not a number", "mesh_slice",
         [](const fs::path& dir) { write(dir / "request.json", with_raw(slice_request(dir), "infill_density", "NaN")); },
         1, "infill_density must be a number from 0 to 100 %, got a value that is not a number"},
        {"infinite value", "mesh_slice",
         [](const fs::path& dir) { write(dir / "request.json", with_raw(slice_request(dir), "bead_width", "-Infinity")); },
         1, "bead_width must be a number from 0.001 to 100000 mm, got a negative infinite value"},
        {"cut binary STL", "mesh_slice",
         slice([](Json&, const fs::path& dir) { fs::resize_file(dir / "box.stl", 84 + 50 * 12 - 30); }), 1,
         "Файл box.stl обрезан или повреждён: в заголовке STL объявлено треугольников: 12, в файле: 11"},
        {"preview face target not a number", "mesh_preview",
         [](const fs::path& dir) { write(dir / "request.json", with_raw(preview_request(dir), "target_faces", "NaN")); },
         1, "target_faces must be a number of faces, got a value that is not a number"},
        {"preview face target infinite", "mesh_preview",
         [](const fs::path& dir) {
             // Infinity is refused, while 1e30 in the next case is accepted with code 0: it is
             // finite, though far past the largest 64-bit whole number, about 9.2e18.
             write(dir / "request.json", with_raw(preview_request(dir), "target_faces", "Infinity"));
         },
         1, "target_faces must be a number of faces, got an infinite value"},
        {"preview face target past the whole numbers", "mesh_preview",
         [](const fs::path& dir) { write(dir / "request.json", with_raw(preview_request(dir), "target_faces", "1e30")); },
         0, ""},
        {"preview of a missing model", "mesh_preview",
         preview([](Json& r, const fs::path& dir) { r["paths"][0] = (dir / "missing.obj").string(); }), 1,
         "missing.obj' не существует"},
        {"preview cache folder that is a file", "mesh_preview",
         preview([](Json& r, const fs::path& dir) { r["cache_dir"] = (dir / "box.stl").string(); }), 1,
         "box.stl' — файл, а не папка"},
        // The drawing's own road names a missing one by its absolute path alone.
        {"missing drawing", "dxf", [](const fs::path&) {}, 1, "FileNotFoundError: /"},
        {"drawing that is a folder", "dxf", [](const fs::path& dir) { fs::create_directory(dir / "plan.dxf"); }, 1,
         "plan.dxf' — папка, а не файл"},
        {"drawing with a megabyte number", "dxf",
         [](const fs::path& dir) { write(dir / "plan.dxf", dxf_line(std::string(1000000, '9'))); }, 1,
         "'" + std::string(80, '9') + "'… (1000000 characters in all) of LINE (group code 10)", std::nullopt, 600},
    };
    // Compared with case respected. "got nan" and "got inf" do not hit the intended wording, which
    // says "got a value that is not a number" or "got an infinite value".
    const char* never[] = {"Errno",           "filesystem error", "Expecting value",  "got nan",
                           "got inf",         "OSError",          "unexpected keyword", ".outputs.",
                           "cannot convert",  "out of range",     "keyword argument"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no result or cache of an earlier one can make a later one
        // pass.
        ScratchDir scratch;
        const fs::path dir = scratch.path;
        c.set_up(dir);
        const std::string job = c.job;
        const std::vector<std::string> args =
            job == "dxf" ? std::vector<std::string>{"dxf", "plan.dxf"}
                         : std::vector<std::string>{job, (dir / "request.json").string(), (dir / "result.json").string()};
        const WorkerRun run = run_in(dir, args, c.file_blocks);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.code == 0) continue;
        // What the operator is shown: the result's error, and the message of the trace's last line.
        std::vector<std::string> texts;
        std::string trimmed = run.err;
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        // When there is a single line rfind returns npos, and npos + 1 wraps to 0, so the whole
        // text is taken.
        const std::string last_line = trimmed.substr(trimmed.rfind('\n') + 1);
        texts.push_back(last_line);
        if (job != "dxf") {
            const std::string result_text = read_text(dir / "result.json");
            // Parsing an empty text would throw; this ends the test with the case's name in the
            // trace instead.
            ASSERT_FALSE(result_text.empty());
            const Json result = Json::parse(result_text);
            EXPECT_EQ(result["ok"], false);
            texts.push_back(result["error"].get<std::string>());
            texts.push_back(result_text);
        }
        texts.push_back(run.err);
        EXPECT_NE(texts.front().find(c.says), std::string::npos) << texts.front();
        // More than two texts means a mesh job, where the second is the error from result.json.
        // For a drawing the second is the whole of standard error, which needs no look of its own.
        if (texts.size() > 2) {
            EXPECT_NE(texts[1].find(c.says), std::string::npos) << texts[1];
        }
        // The whole of standard error and the raw result are searched as well, so a forbidden word
        // in an earlier line of the trace also fails the case.
        for (const std::string& text : texts) {
            EXPECT_LE(text.size(), c.longest + 200);
            for (const char* word : never) EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
        }
        // A failed slice must not leave G-code under its final name, even when, as with the full
        // disk, it is the report that could not be written.
        EXPECT_FALSE(fs::exists(dir / "out" / "box_zu1.gcode"));
    }
}
