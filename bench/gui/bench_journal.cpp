// Journal entries per second: each entry goes to both journal files and is with the operating
// system before the call returns.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "units/diagnostics.h"

namespace fs = std::filesystem;
using murvane::diagnostics::SessionDiagnostics;

namespace {

// The process id keeps benchmarks running at the same time in separate folders. Leftovers are
// deleted and the folder is not created again, so each journal is given a path that does not exist
// yet.
fs::path bench_root() {
    const fs::path root = fs::temp_directory_path() / ("murvane_bench_journal_" + std::to_string(::getpid()));
    fs::remove_all(root);
    return root;
}

void BM_JournalEvent(benchmark::State& state) {
    const fs::path root = bench_root();
    {
        // The inner block destroys the journal before remove_all deletes its folder.
        SessionDiagnostics journal(root, "1.303");
        std::int64_t i = 0;
        for (auto _ : state) {
            // Building the four fields is part of the measured time; i++ makes each entry differ,
            // with layers 0, 1, 2 and so on.
            journal.event("LAYER_DONE", {{"layer", i++}, {"height", 12.5}, {"file", "модель.stl"}, {"ok", true}});
        }
        journal.close();
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_JournalEvent)->Unit(benchmark::kMicrosecond);

void BM_JournalMessage(benchmark::State& state) {
    const fs::path root = bench_root();
    {
        SessionDiagnostics journal(root, "1.303");
        for (auto _ : state) journal.message("Слой готов: 12.5 мм");
        journal.close();
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_JournalMessage)->Unit(benchmark::kMicrosecond);

void BM_JournalEventFromFourThreads(benchmark::State& state) {
    // Static, because each of the four threads runs this function and they must share one journal.
    // Thread 0 can set it up and tear it down alone since the library holds the threads together
    // at the start and end of the timed loop.
    static SessionDiagnostics* journal = nullptr;
    static fs::path root;
    if (state.thread_index() == 0) {
        root = bench_root();
        journal = new SessionDiagnostics(root, "1.303");
    }
    for (auto _ : state) journal->event("TICK", {{"thread", state.thread_index()}});
    // Each thread reports its own iterations and the library adds them up, so the rate covers all
    // four.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        journal->close();
        delete journal;
        fs::remove_all(root);
    }
}
BENCHMARK(BM_JournalEventFromFourThreads)->Threads(4)->Unit(benchmark::kMicrosecond);

}  // namespace
