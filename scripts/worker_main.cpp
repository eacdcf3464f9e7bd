#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "scripts/runtime_worker.h"

int main(int argc, char** argv) {
    try {
        return murvane::runtime_worker::main(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& exc) {
        std::cerr << murvane::errors::describe_exception(exc) << "\n";
        return 1;
    }
}
