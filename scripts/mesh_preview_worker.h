#pragma once
// The worker's mesh preview job: builds the cached preview of each requested STL or OBJ model
// and hands every finished record over as a prepared preview file beside the result file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murvane::mesh_preview_worker {

inline constexpr const char* USAGE = "Usage: mesh_preview_worker <request.json> <result.json>";

// argv: a program name, the request path and the result path. Returns 0 on success, 1 on a
// failure (failure result written, trace on standard error), 2 on a usage error.
int main(const std::vector<std::string>& argv);

// The overall percent of model `index` of `total` reporting its own value, clamped to 12..94.
int overall_progress(std::int64_t index, std::int64_t total, double value);

// The shortest time between two writes of the progress file, in seconds.
inline constexpr double PROGRESS_INTERVAL_S = 0.25;

// Progress reports of a run, written at most once per interval: the first goes out at once; one
// that comes sooner is held (a newer one replaces it) and goes out with the next report that is
// due or at flush(), so the last report of a model is always written.
class ProgressThrottle {
public:
    using Write = std::function<void(int value, const std::string& label)>;
    using Clock = std::function<double()>;  // seconds of a monotonic clock
    ProgressThrottle(Write write, Clock clock, double interval = PROGRESS_INTERVAL_S);
    void report(int value, const std::string& label);
    void flush();

private:
    void write(int value, const std::string& label);

    Write write_;
    Clock clock_;
    double interval_;
    std::optional<double> last_write_;
    std::optional<std::pair<int, std::string>> held_;
};

}  // namespace murvane::mesh_preview_worker
