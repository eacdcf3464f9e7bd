#pragma once
// Which geometry libraries the algorithms may use. Both are always linked; the switch lets
// tests hide them so every fallback road (GEOS first, Clipper second, plain code last) runs.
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

}  // namespace murvane::geometry_backend
