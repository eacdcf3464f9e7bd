#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

struct WorkerRun {
    int code = -1;
    std::string err;
};

// Runs the built worker program as the desktop program would, capturing standard error.
WorkerRun run_worker(const std::string& args) {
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

}  // namespace

TEST(WorkerEntry, UsageErrorsExitWithTwo) {
    const WorkerRun none = run_worker("");
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "Usage: MurvaneWorker.exe <dxf|mesh_slice|mesh_preview|postprocess> ...\n");
    const WorkerRun unknown = run_worker("slice_everything");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err, "Unknown worker mode: slice_everything\n");
}
