#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/worker_exchange.h"
#include "scripts/runtime_worker.h"

int main(int argc, char** argv) {
    try {
        return murvane::runtime_worker::main(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& exc) {
        std::cerr << murvane::worker_exchange::trace_text(exc, "MurvaneWorker");
        return 1;
    }
}
