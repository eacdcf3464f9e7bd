/*
 * Checks where user data is kept and how a portable data folder is merged into that place. The
 * first test steers user_data_root through environment variables, set by a guard object that
 * restores them at scope end. The migration tests build folders in a scratch directory, run the
 * copy and inspect the result. A marker file in the target records a finished run and blocks a
 * second one.
 */
#include "core/user_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using murvane::test_fixture::read_text;
using murvane::test_fixture::ScratchDir;
using murvane::user_data::migrate_portable_user_data;
using murvane::user_data::user_data_root;

namespace {

// Sets or clears one environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setenv may invalidate the text getenv
        // points to.
        if (const char* old = std::getenv(name)) old_ = old;
        // An absent value removes the variable, while an empty string leaves it set but empty; the
        // tests need both states.
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

long long mtime_of(const fs::path& path) {
    // Zeroed first, so a failed stat yields a time of 0 instead of stray memory.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

TEST(UserDataRoot, ChoosesTheFolderByEnvironment) {
    ScratchDir scratch;
    const fs::path home = scratch.path / "home";
    fs::create_directories(home);
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    {
        // An empty override counts as unset, and the lookup falls through to HOME.
        ScopedEnv override_dir("MURVANE_USER_DATA_DIR", std::string());
        EXPECT_EQ(user_data_root(), home / ".local" / "share" / "Murvane" / "data");
    }
    {
        ScopedEnv override_dir("MURVANE_USER_DATA_DIR", std::string("~/my data"));
        EXPECT_EQ(user_data_root(), fs::canonical(home) / "my data");
    }
    {
        // A relative override is resolved against the working directory at the time of the call.
        // The old directory is restored before the check, so later tests do not run inside the
        // scratch folder.
        const fs::path cwd = fs::current_path();
        fs::current_path(scratch.path);
        ScopedEnv override_dir("MURVANE_USER_DATA_DIR", std::string("rel/dir"));
        const fs::path root = user_data_root();
        fs::current_path(cwd);
        EXPECT_EQ(root, fs::canonical(scratch.path) / "rel" / "dir");
    }
    {
        ScopedEnv override_dir("MURVANE_USER_DATA_DIR", std::nullopt);
        ScopedEnv xdg_set("XDG_DATA_HOME", (scratch.path / "xdg").string());
        EXPECT_EQ(user_data_root(), scratch.path / "xdg" / "Murvane" / "data");
    }
    // Nothing is created on the way.
    EXPECT_FALSE(fs::exists(home / "my data"));
    EXPECT_FALSE(fs::exists(home / ".local"));
}

TEST(PortableMigration, MergesOnceAndKeepsTimes) {
    ScratchDir scratch;
    const fs::path program = scratch.path / "program";
    const fs::path portable = program / "_user_data";
    const fs::path target = scratch.path / "data";
    write_file(portable / "logs" / "launcher.log", "portable log\n");
    write_file(portable / "settings" / "user_preferences.json", "{}");
    write_file(target / "logs" / "launcher.log", "old log\n");
    write_file(target / "logs" / "other.log", "stays\n");
    // Access and modification time, each as seconds plus nanoseconds. The uneven nanosecond part
    // reveals a copy that keeps whole seconds only.
    const timespec old_time[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    ::utimensat(AT_FDCWD, (portable / "settings" / "user_preferences.json").c_str(), old_time, 0);

    migrate_portable_user_data(program, target);
    EXPECT_EQ(read_text(target / "logs" / "launcher.log"), "portable log\n");
    EXPECT_EQ(read_text(target / "logs" / "other.log"), "stays\n");
    EXPECT_EQ(read_text(target / "settings" / "user_preferences.json"), "{}");
    EXPECT_EQ(mtime_of(target / "settings" / "user_preferences.json"), 1000000000LL * 1000000000LL + 123456789LL);
    EXPECT_EQ(read_text(target / ".portable_data_migrated"), "migrated\n");
    EXPECT_TRUE(fs::exists(portable / "logs" / "launcher.log"));  // the source is left whole

    // A second run does nothing, even when the portable folder changed.
    write_file(portable / "logs" / "launcher.log", "newer\n");
    migrate_portable_user_data(program, target);
    EXPECT_EQ(read_text(target / "logs" / "launcher.log"), "portable log\n");
}

TEST(PortableMigration, DoesNothingWithoutSourceOrIntoItself) {
    ScratchDir scratch;
    const fs::path program = scratch.path / "program";
    fs::create_directories(program);
    const fs::path target = scratch.path / "data";
    migrate_portable_user_data(program, target);
    EXPECT_FALSE(fs::exists(target));  // not even the marker

    write_file(program / "_user_data" / "logs" / "a.log", "a");
    // Source and target are the same folder here, so no marker may appear either.
    migrate_portable_user_data(program, program / "_user_data");
    EXPECT_FALSE(fs::exists(program / "_user_data" / ".portable_data_migrated"));
}

TEST(PortableMigration, TargetInsideThePortableFolderIsNotCopiedIntoItself) {
    ScratchDir scratch;
    const fs::path program = scratch.path / "program";
    write_file(program / "_user_data" / "logs" / "a.log", "a");
    // The target lies two levels below the source. A plain recursive copy would reach nested/data
    // and copy it into itself, so the walk has to leave that folder out while a.log still arrives.
    const fs::path target = program / "_user_data" / "nested" / "data";
    write_file(target / "keep.txt", "k");
    migrate_portable_user_data(program, target);
    EXPECT_EQ(read_text(target / "logs" / "a.log"), "a");
    EXPECT_EQ(read_text(target / "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(target / "nested" / "data"));
    EXPECT_TRUE(fs::exists(target / ".portable_data_migrated"));
}
