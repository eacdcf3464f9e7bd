#pragma once
// Checks shared by the model and G-code readers before they open a file.
#include <filesystem>

namespace murvane::input_file {

// Refuses anything but a regular file before it is opened: a device or a FIFO behind a model's
// name would make a reader spin or block for ever. FileNotFoundError when missing, OSError
// ("Not a regular file: '<path>'", or EISDIR for a folder) otherwise.
void require_regular_file(const std::filesystem::path& path);

}  // namespace murvane::input_file
