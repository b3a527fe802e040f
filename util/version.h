// The version text: "3.5-" and the build stamp of the program.
#pragma once

#include <string>

namespace util {

inline constexpr const char majorVersion[] = "3";
inline constexpr const char minorVersion[] = "5";

// The build stamp ("20060102T150405"), written into a generated source file when
// each program is built; every program and test links it.
extern const char kBuildID[];

// majorVersion "." minorVersion "-" build stamp.
std::string Version();

}  // namespace util
