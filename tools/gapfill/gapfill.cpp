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

util::Result<PendingOutput> PendingOutput::Create(const std::string& finalPath) {
  PendingOutput p;
  auto [f, err] = util::PendingFile::Create(finalPath);
  if (err) return {PendingOutput(), err};
  p.file_ = std::move(f);
  return {std::move(p), util::Error()};
}

util::Error PendingOutput::WriteAndCommit(const Filled& filled) {
  util::Error err;
  {
    util::CsvWriter w(file_.File());
    err = w.Write(filled.header);
    if (!err) err = filled.ForEachDay([&w](const std::vector<std::string>& row) { return w.Write(row); });
    if (!err) err = w.Flush();
  }
  if (err) {
    // Removed here, not only in the destructor: a fatal end runs no destructors.
    file_.Discard();
    return util::Errorf("%s: %w", file_.FinalPath(), err);
  }
  return file_.Commit();
}

}  // namespace gapfill
