/*
 * Joins the major and minor version parts and the build stamp into one version text.
 */
#include "util/version.h"

namespace util {

// Starting from std::string lets the + chain join the plain char arrays.
std::string Version() { return std::string(majorVersion) + "." + minorVersion + "-" + kBuildID; }

}  // namespace util
