#pragma once
// The program's version: every place that shows or writes it takes it from here.
namespace murvane::version {

inline constexpr const char* APP_VERSION = "1.303";

}  // namespace murvane::version
