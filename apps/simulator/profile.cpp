#include "apps/simulator/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/files.h"
#include "util/format.h"

#include "util/huge_region.h"
#include "util/log.h"

#if VIREO_WITH_GPERFTOOLS
#include <gperftools/heap-profiler.h>
#include <gperftools/malloc_extension.h>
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

#if VIREO_WITH_GPERFTOOLS
// The heap's growth from a huge-page region, falling back to the heap's own
// system allocator when the region gives no more.
class HugeSysAllocator final : public SysAllocator {
 public:
  explicit HugeSysAllocator(SysAllocator* fallback) : fallback_(fallback) {}
  void* Alloc(size_t size, size_t* actual, size_t alignment) override {
    if (void* p = region_.Alloc(size, actual, alignment)) return p;
    return fallback_ != nullptr ? fallback_->Alloc(size, actual, alignment) : nullptr;
  }

 private:
  util::HugeRegion region_;
  SysAllocator* fallback_;
};
#endif

}  // namespace

void UseHugePageHeap() {
#if VIREO_WITH_GPERFTOOLS
  // Made once and never freed: the heap keeps calling it until the end.
  static HugeSysAllocator* const alloc = new HugeSysAllocator(MallocExtension::instance()->GetSystemAllocator());
  MallocExtension::instance()->SetSystemAllocator(alloc);
#endif
}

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

namespace {

void removeHeapScratch() {
  if (IsHeapProfilerRunning()) HeapProfilerStop();
  std::error_code ec;
  if (!heapScratch.empty()) std::filesystem::remove_all(heapScratch, ec);
}

}  // namespace

void StartHeapRecording() {
  std::string templ = (std::filesystem::temp_directory_path() / "simulator-heap-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return;  // WriteHeapProfile then reports it
  heapScratch = templ;
  // A run that ends before its profile is written (a rejected configuration,
  // a fatal error) ends without destructors.
  util::SetExitCleanup(removeHeapScratch);
  HeapProfilerStart((heapScratch + "/heap").c_str());
}

util::Error WriteHeapProfile(const std::string& path) {
  if (!IsHeapProfilerRunning()) return util::Errorf("heap recording did not start");
  char* profile = GetHeapProfile();
  removeHeapScratch();
  util::SetExitCleanup(nullptr);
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
