#pragma once
// Which geometry libraries the algorithms may use. Both are always linked; the switch lets
// tests hide them so every fallback road (GEOS first, Clipper second, plain code last) runs.
#include <exception>

namespace murvane::geometry_backend {

bool geos_available();
bool clipper_available();
// Repair and snapping operations of GEOS, which older libraries lack; false whenever GEOS is hidden.
bool make_valid_available();
bool set_precision_available();

struct Availability {
    bool geos = true;
    bool clipper = true;
    bool make_valid = true;
    bool set_precision = true;
};

// Process-wide; meant for tests. Restores the previous availability when destroyed.
class ScopedAvailability {
public:
    explicit ScopedAvailability(Availability availability);
    ~ScopedAvailability();
    ScopedAvailability(const ScopedAvailability&) = delete;
    ScopedAvailability& operator=(const ScopedAvailability&) = delete;

private:
    Availability previous_;
};

Availability current_availability();

// Whether an error carries a geometry or number library's own words (a GEOS or Clipper
// exception, a float that cannot become an integer, a coordinate beyond Clipper's range), which
// must never reach the operator: callers replace them with a text naming the file or model.
bool is_library_failure(const std::exception& error);

}  // namespace murvane::geometry_backend
