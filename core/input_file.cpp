#include "core/input_file.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::input_file {

void require_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) errors::raise_os_error(errno, path.string());
    if (S_ISDIR(info.st_mode)) errors::raise_os_error(EISDIR, path.string());
    if (!S_ISREG(info.st_mode)) throw errors::OSError("Not a regular file: " + pynum::quote_text(path.string()));
}

}  // namespace murvane::input_file
