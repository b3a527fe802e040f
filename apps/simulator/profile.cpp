#include "apps/simulator/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/files.h"
#include "util/format.h"

#if VIREO_WITH_GPERFTOOLS
#include <gperftools/heap-profiler.h>
#include <gperftools/profiler.h>
#endif

namespace simulator {

namespace {

#if VIREO_WITH_GPERFTOOLS
bool cpuRunning = false;
// The recorder's own periodic dumps go into a private scratch directory that
// WriteHeapProfile removes.
std::string heapScratch;
#endif

}  // namespace

#if VIREO_WITH_GPERFTOOLS
bool ProfilerBuiltIn() { return true; }
#else
bool ProfilerBuiltIn() { return false; }
#endif

util::Error CreateProfileFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return util::PathError("open", path, errno);
  std::fclose(f);
  return {};
}

#if VIREO_WITH_GPERFTOOLS

util::Error StartCPUProfile(const std::string& path) {
  if (ProfilerStart(path.c_str()) == 0) return util::Errorf("the profiler did not start on %s", path);
  cpuRunning = true;
  return {};
}

void StopCPUProfile() {
  if (!cpuRunning) return;
  ProfilerStop();
  cpuRunning = false;
}

void StartHeapRecording() {
  std::string templ = (std::filesystem::temp_directory_path() / "simulator-heap-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return;  // WriteHeapProfile then reports it
  heapScratch = templ;
  HeapProfilerStart((heapScratch + "/heap").c_str());
}

util::Error WriteHeapProfile(const std::string& path) {
  if (!IsHeapProfilerRunning()) return util::Errorf("heap recording did not start");
  char* profile = GetHeapProfile();
  HeapProfilerStop();
  std::error_code ec;
  std::filesystem::remove_all(heapScratch, ec);
  if (profile == nullptr) return util::Errorf("no heap profile was made");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << profile;
  std::free(profile);
  out.close();
  if (!out) return util::Errorf("write %s: the file could not be written", path);
  return {};
}

#else

util::Error StartCPUProfile(const std::string&) {
  return util::Errorf("profiling is not built into this program");
}

void StopCPUProfile() {}

void StartHeapRecording() {}

util::Error WriteHeapProfile(const std::string&) {
  return util::Errorf("profiling is not built into this program");
}

#endif

}  // namespace simulator
