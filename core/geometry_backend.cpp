/*
 * Holds four process-wide flags that say which geometry operations may be used, and recognises
 * errors that come from the libraries behind them. The queries read the flags on each call, so a
 * change takes effect at the next query. ScopedAvailability saves the flags, applies its own set
 * and puts the saved one back on destruction, so nested scopes must end in reverse order.
 */
#include "core/geometry_backend.h"

#include <atomic>
#include <string_view>

#include <polyclipping/clipper.hpp>

#include "core/errors.h"

namespace murvane::geometry_backend {
namespace {

std::atomic<bool> g_geos{true};
std::atomic<bool> g_clipper{true};
std::atomic<bool> g_make_valid{true};
std::atomic<bool> g_set_precision{true};

void apply(const Availability& a) {
    g_geos = a.geos;
    g_clipper = a.clipper;
    g_make_valid = a.make_valid;
    g_set_precision = a.set_precision;
}

}  // namespace

bool geos_available() { return g_geos.load(std::memory_order_relaxed); }
bool clipper_available() { return g_clipper.load(std::memory_order_relaxed); }
bool make_valid_available() { return geos_available() && g_make_valid.load(std::memory_order_relaxed); }
bool set_precision_available() {
    return geos_available() && g_set_precision.load(std::memory_order_relaxed);
}

Availability current_availability() {
    return Availability{g_geos.load(), g_clipper.load(), g_make_valid.load(), g_set_precision.load()};
}

ScopedAvailability::ScopedAvailability(Availability availability) : previous_(current_availability()) {
    apply(availability);
}

ScopedAvailability::~ScopedAvailability() { apply(previous_); }

bool is_library_failure(const std::exception& error) {
    if (dynamic_cast<const ClipperLib::clipperException*>(&error) != nullptr) return true;
    const auto* own = dynamic_cast<const errors::Error*>(&error);
    if (own != nullptr && own->kind() == "GEOSException") return true;
    // Errors not settled by their type are judged by their text: a prefix for the float case, the
    // exact whole text for the range case.
    const std::string_view text = error.what();
    return text.starts_with("cannot convert float") || text == "Coordinate outside allowed range";
}

}  // namespace murvane::geometry_backend
