#include "tools/gapfill/gapfill.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "util/csv.h"
#include "util/dates.h"
#include "util/datetime.h"
#include "util/files.h"
#include "util/format.h"

namespace gapfill {

namespace {

constexpr const char* kOutputDateLayout = "1/2/2006";

std::string_view lastElement(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory part of a path with its trailing "/", or "" for a bare name.
std::string dirPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The midnight UTC of a civil day (days since 1 January of year 1).
util::Time dayOf(int64_t civil) { return util::Time::Date(1, 1, 1).AddDate(0, 0, static_cast<int>(civil)); }

}  // namespace

std::string OutputPath(std::string_view input) {
  std::string_view base = lastElement(input);
  size_t dot = base.find_last_of('.');
  size_t cut = dot == std::string_view::npos ? input.size() : input.size() - base.size() + dot;
  return std::string(input.substr(0, cut)) + "-filled.csv";
}

util::Result<Filled> FillFile(std::FILE* in) {
  util::CsvReader reader(in);
  reader.TrimLeadingSpace = true;

  Filled out;
  auto [more, err] = reader.Read(out.header);
  if (err) return {Filled(), err};
  if (!more) return {Filled(), util::Error::New("input has no header record")};
  const size_t ncols = out.header.size();

  // The last non-empty value of each column, in file order. Kept by column
  // position, so two columns that share a header name keep their own values.
  std::vector<std::string> lastKnown(ncols);
  std::vector<std::string> rec;
  for (;;) {
    auto [got, rerr] = reader.Read(rec);
    if (rerr) return {Filled(), rerr};
    if (!got) break;
    auto [date, derr] = util::StringToDate(rec[0]);
    if (derr) return {Filled(), util::Errorf("date parsing error: %v for %v", derr, rec[0])};
    Filled::Kept row{util::UTCDate(date).CivilDay(), std::vector<std::string>(ncols)};
    for (size_t c = 0; c < ncols && c < rec.size(); ++c) {
      if (!rec[c].empty()) lastKnown[c] = rec[c];
      row.fields[c] = lastKnown[c];
    }
    if (out.kept.empty()) out.first = row.day;
    out.last = row.day;
    out.kept.push_back(std::move(row));
  }
  return {std::move(out), util::Error()};
}

util::Error CheckDateOrder(const Filled& filled) {
  if (filled.kept.empty() || filled.last >= filled.first) return util::Error();
  return util::Errorf(
      "the last row is dated %s, before the first row's %s: the rows must run forward in time, nothing to fill",
      dayOf(filled.last).Format("2006-01-02"),
      dayOf(filled.first).Format("2006-01-02"));
}

util::Error Filled::ForEachDay(const std::function<util::Error(const std::vector<std::string>&)>& emit) const {
  if (kept.empty()) return util::Error();
  // The first row of each day wins.
  std::unordered_map<int64_t, size_t> rowOfDay;
  for (size_t i = 0; i < kept.size(); ++i) rowOfDay.emplace(kept[i].day, i);
  std::vector<std::string> row(header.size());
  for (int64_t d = first; d <= last; ++d) {
    auto it = rowOfDay.find(d);
    // A day without a row repeats the row made for the day before.
    if (it != rowOfDay.end()) row = kept[it->second].fields;
    if (!row.empty()) row[0] = dayOf(d).Format(kOutputDateLayout);
    if (util::Error err = emit(row)) return err;
  }
  return util::Error();
}

util::Result<Filled> FillPath(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return {Filled(), util::PathError("open", path, errno)};
  auto result = FillFile(in);
  // A failed read ends the reader with its own error; name the file in it.
  if (std::ferror(in)) {
    util::Error cause = result.err ? result.err : util::Errorf("read: input error");
    result = {Filled(), util::Errorf("%s: %w", path, cause)};
  }
  std::fclose(in);
  return result;
}

PendingOutput::~PendingOutput() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

PendingOutput::PendingOutput(PendingOutput&& o) noexcept
    : final_(std::move(o.final_)), temp_(std::move(o.temp_)), file_(o.file_), committed_(o.committed_) {
  o.file_ = nullptr;
  o.temp_.clear();
}

util::Result<PendingOutput> PendingOutput::Create(const std::string& finalPath) {
  PendingOutput p;
  p.final_ = finalPath;
  std::string templ = dirPrefix(finalPath) + ".gapfill-XXXXXX";
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return {PendingOutput(), util::PathError("open", finalPath, errno)};
  p.temp_ = templ;
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    int e = errno;
    ::close(fd);
    return {PendingOutput(), util::PathError("chmod", finalPath, e)};
  }
  p.file_ = ::fdopen(fd, "wb");
  if (!p.file_) {
    int e = errno;
    ::close(fd);
    return {PendingOutput(), util::PathError("open", finalPath, e)};
  }
  return {std::move(p), util::Error()};
}

util::Error PendingOutput::WriteAndCommit(const Filled& filled) {
  util::Error err;
  {
    util::CsvWriter w(file_);
    err = w.Write(filled.header);
    if (!err) err = filled.ForEachDay([&w](const std::vector<std::string>& row) { return w.Write(row); });
    if (!err) err = w.Flush();
  }
  if (err) {
    err = util::Errorf("%s: %w", final_, err);
  } else if (std::fflush(file_) != 0) {
    err = util::PathError("write", final_, errno);
  }
  const int closed = std::fclose(file_);
  const int closeErr = errno;
  file_ = nullptr;
  if (!err && closed != 0) err = util::PathError("close", final_, closeErr);
  if (!err && ::rename(temp_.c_str(), final_.c_str()) != 0) err = util::PathError("rename", final_, errno);
  if (err) {
    // Removed here, not only in the destructor: a fatal end runs no destructors.
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
  committed_ = true;
  return util::Error();
}

}  // namespace gapfill
