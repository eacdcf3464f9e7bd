#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/worker_exchange.h"
#include "scripts/runtime_worker.h"

int main(int argc, char** argv) {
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
