// The on-disk caches when several processes build one entry at the same moment: the compact
// mesh store, the preview mesh cache and the import cache, each built by processes of its own
// that start together on an empty cache, round after round.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/compact_mesh.h"
#include "core/digest.h"
#include "core/folder_lock.h"
#include "core/format_import.h"
#include "core/mesh_preview_cache.h"
#include "format_import_test_support.h"
#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using murvane::test_fixture::ScratchDir;

namespace {

constexpr int PROCESSES = 8;
constexpr int ROUNDS = 4;

// What `build` gave in each of `count` child processes released at once ("error: ..." when it
// threw, "killed by signal N" when it died), after anything it wrote to standard error.
std::vector<std::string> run_together(int count, const std::function<std::string()>& build) {
    int go[2];
    if (::pipe(go) != 0) return {"pipe failed"};
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < count; ++i) {
        int out[2];
        if (::pipe(out) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(out[0]);
            ::dup2(out[1], STDERR_FILENO);
            ::alarm(60);
            char byte;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            std::string result;
            try {
                result = build();
            } catch (const std::exception& e) {
                result = std::string("error: ") + e.what();
            }
            for (std::size_t done = 0; done < result.size();) {
                const ssize_t n = ::write(out[1], result.data() + done, result.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(out[1]);
        if (pid < 0) {
            ::close(out[0]);
            break;
        }
        children.emplace_back(pid, out[0]);
    }
    ::close(go[0]);
    // Every child waits on the same pipe: closing it releases them all at once.
    ::close(go[1]);
    std::vector<std::string> results;
    for (const auto& [pid, fd] : children) {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        results.push_back(WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : out);
    }
    return results;
}

// Every file below root by its relative path: what an entry holds once its builders are done.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(item.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct CacheCase {
    const char* name;
    bool from_package;  // the 3MF package, else the STL model
    // Builds the entry of `source` in `cache` and describes what the caller got.
    std::function<std::string(const fs::path& source, const fs::path& cache)> build;
    // Whether a later call finds the entry whole and reuses it.
    std::function<bool(const fs::path& source, const fs::path& cache)> reused;
};

std::string compact_entry(const fs::path& source, const fs::path& cache) {
    const auto built = murvane::compact_mesh::build_compact_source(source, cache);
    const auto table = built.open();
    const std::string rows(reinterpret_cast<const char*>(table.data()), static_cast<std::size_t>(table.rows()) * 36);
    return std::to_string(built.face_count) + " faces " + murvane::digest::sha256_hex(rows);
}

std::string preview_entry(const fs::path& source, const fs::path& cache) {
    const auto preview = murvane::mesh_preview_cache::build_preview(source, cache);
    return std::to_string(preview.preview_faces) + " faces " +
           murvane::digest::sha256_hex(murvane::mesh_preview_cache::encode_preview(preview, false));
}

std::string import_entry(const fs::path& source, const fs::path& cache) {
    const auto prepared = murvane::format_import::prepare_import_file(source, cache);
    return prepared.prepared_path.filename().string() + " " + murvane::digest::file_sha256(prepared.prepared_path);
}

// A 3MF whose one triangle is placed 2^15 times through nested pairs of components.
void write_doubling_3mf(const fs::path& path) {
    using namespace murvane::import_test;
    std::string resources = triangle_object("1");
    for (int level = 0; level < 15; ++level) {
        const std::string child = std::to_string(level + 1);
        const std::string shift = "1 0 0 0 1 0 0 0 1 " + std::to_string(1 << level) + " 0 0";
        resources += assembly(std::to_string(level + 2), {{child, ""}, {child, shift}});
    }
    write_3mf(path, model_xml(resources, build({{"16", ""}})));
}

}  // namespace

TEST(CacheConcurrency, OneEntryBuiltByManyProcessesAtOnce) {
    ScratchDir dir;
    const fs::path stl = dir.path / "tube.stl";
    murvane::test_fixture::write_twisted_tube_stl(stl, 200, 60, 30.0, 600.0, 400.0, 40.0);  // 48 800 faces
    const fs::path package = dir.path / "doubling.3mf";
    write_doubling_3mf(package);
    const CacheCase cases[] = {
        {"compact mesh store", false, compact_entry,
         [](const fs::path& source, const fs::path& cache) {
             return murvane::compact_mesh::build_compact_source(source, cache).cache_hit;
         }},
        {"preview mesh cache", false, preview_entry,
         [](const fs::path& source, const fs::path& cache) {
             return murvane::mesh_preview_cache::build_preview(source, cache).cache_hit;
         }},
        {"import cache", true, import_entry,
         [](const fs::path& source, const fs::path& cache) {
             return murvane::format_import::prepare_import_file(source, cache).cache_hit;
         }},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = c.from_package ? package : stl;
        // What one process alone builds, and what its cache then holds.
        const fs::path alone = dir.path / "alone" / c.name;
        const std::string want = c.build(source, alone);
        ASSERT_EQ(want.find("error"), std::string::npos) << want;
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const fs::path cache = dir.path / ("round" + std::to_string(round)) / c.name;
            const std::vector<std::string> got = run_together(PROCESSES, [&] { return c.build(source, cache); });
            ASSERT_EQ(got.size(), static_cast<std::size_t>(PROCESSES));
            for (const std::string& result : got) EXPECT_EQ(result, want);
            // Whole entries only, no temporary of any builder.
            EXPECT_EQ(listing(cache), listing(alone));
            EXPECT_TRUE(c.reused(source, cache));
            EXPECT_EQ(c.build(source, cache), want);
        }
    }
}

TEST(CacheConcurrency, ABuilderWaitingForAnotherSeesItsCancelFlag) {
    ScratchDir dir;
    const fs::path stl = dir.path / "box.stl";
    murvane::test_fixture::write_box_stl(stl, {0, 0, 0}, {10, 10, 10});
    const fs::path cache = dir.path / "cache";
    const fs::path entry = cache / murvane::compact_mesh::detail::cache_key(fs::canonical(stl));
    // Another builder holds the entry.
    auto other = murvane::folder_lock::FolderLock::acquire(entry);
    ASSERT_TRUE(other.held());
    murvane::cancel::CancelFlag flag;
    flag.set();
    const std::string got = murvane::test_fixture::in_bounded_child([&] {
        try {
            murvane::compact_mesh::build_compact_source(stl, cache, 2048, {}, &flag);
        } catch (const murvane::compact_mesh::CompactMeshCancelled& e) {
            return std::string(e.what());
        }
        return std::string("built");
    });
    EXPECT_EQ(got, "Операция отменена");
    EXPECT_TRUE(fs::is_empty(entry));
    other.release();
    EXPECT_EQ(murvane::compact_mesh::build_compact_source(stl, cache).face_count, 12);
}
