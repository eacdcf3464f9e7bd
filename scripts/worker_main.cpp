#include <malloc.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/worker_exchange.h"
#include "scripts/runtime_worker.h"

int main(int argc, char** argv) {
    // A slice runs on every core, and each thread's heap grows and shrinks by megabytes with every
    // geometry operation: up to 64 MB of freed heap is kept instead of being handed back to the
    // system and faulted in again, and a heap grows 16 MB at a time. Peak memory stays the same.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    try {
        return murvane::runtime_worker::main(std::vector<std::string>(argv, argv + argc));
    } catch (const std::bad_alloc&) {
        // The allocator's own text ("std::bad_alloc") tells the operator nothing.
        const murvane::errors::RuntimeError error(
            "Не хватило памяти: задание требует больше памяти, чем доступно процессу (std::bad_alloc).");
        std::cerr << murvane::worker_exchange::trace_text(error, "MurvaneWorker");
        return 1;
    } catch (const std::exception& exc) {
        std::cerr << murvane::worker_exchange::trace_text(exc, "MurvaneWorker");
        return 1;
    }
}
