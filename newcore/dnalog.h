// The DNA log: the crucible's workbook "dnalog.xlsx" in the working directory,
// with an empty "Sheet1" and the active sheet "DNA Log": a title, a black band,
// the run description, two heading rows and one row per top investor (name,
// ten rolling success coefficients, the consistency, annualised return and
// success coefficient of each of fourteen spans, the investor ID and the DNA).
//
// The sheet lives in memory from WriteHeader on; WriteHeader and every
// WriteRow save the whole workbook (see workbook.h), so the file always holds
// the header and the rows written so far.
//
// Owned by its crucible; borrows the configuration and the simulator. Runs on
// the crucible's thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "newcore/workbook.h"
#include "util/error.h"

namespace util {
struct AppConfig;
}

namespace newcore {

class Crucible;
class Simulator;

class DNALog {
 public:
  util::AppConfig* cfg = nullptr;
  Simulator* s = nullptr;
  std::string filename;   // "dnalog.xlsx", set by WriteHeader
  Crucible* parent = nullptr;
  int row = 0;            // the sheet row of the next investor
  std::string sheetName;  // "DNA Log", set by WriteHeader
  int stdReportStartRow = 0;
  xlsx::Workbook f;       // the workbook, from WriteHeader on
  int sheet = -1;         // index of the DNA Log sheet in f

  // Keeps the three references; the description starts on row 4. Warns once
  // when fewer than the fourteen spans of the layout are configured.
  void Init(Crucible* parent, util::AppConfig* cfg, Simulator* s);
  // Builds the sheet's header and saves the workbook, replacing any earlier
  // file. Fails when the sheet cannot be built or the file cannot be saved.
  util::Error WriteHeader();
  // Writes the run description from row r on; the first heading row (the row
  // after the empty row that follows the description).
  int ReportHeader(int r);
  // Writes text into column col of row r; r + 1.
  int setCellNext(int r, std::string_view col, const std::string& text);
  // Adds the crucible's current investor's row and saves the workbook; a
  // DNA that does not read or a failed save ends the program.
  void WriteRow();
  // 1 minus the sample standard deviation of xs.
  static double ConsistencySC(std::span<const double> xs);
  // The A1 name of a cell; on failure prints the error and gives "".
  static std::string getCell(int col, int row);

  xlsx::Sheet& Sheet() { return f.At(sheet); }
};

std::unique_ptr<DNALog> NewDNALog();

}  // namespace newcore
