// An XLSX workbook held in memory: sheets of cells (a text or a number, each
// with a style id), merged ranges and column widths, the registered styles and
// the active sheet. Save renders the whole model into a new file.
//
// libxlsxwriter writes a workbook once and cannot reopen one, so a writer that
// saves after every row keeps this model and saves it whole each time; it
// never reads back a file, its own or one left by an earlier run. Save writes
// "<path>.tmp" and renames it over path, so an interrupted save leaves the
// last complete workbook in place.
//
// Cells are named in A1 form ("A1", "BC22"); columns and rows count from 1.
// A style applied to a cell replaces the one it had. A number that is not
// finite is stored as the text NaN, +Inf or -Inf (spreadsheet programs reject
// such number cells). Texts are always text cells, never formulas.
//
// Not thread-safe: one thread builds and saves a workbook.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace newcore::xlsx {

inline constexpr uint32_t kNoColor = 0xFFFFFFFF;

struct Style {
  bool bold = false;
  double fontSize = 0;           // 0: the default size
  uint32_t fill = kNoColor;      // solid fill colour, 0xRRGGBB
  int border = 0;                // style of all four borders (1: thin), 0 none
  uint32_t borderColor = kNoColor;
  bool center = false;           // horizontal alignment "center"
  bool wrap = false;             // text wrap
  int numFormat = -1;            // built-in number format, -1 none
};

struct Cell {
  enum class Kind { Blank, Text, Number };
  Kind kind = Kind::Blank;
  std::string text;
  double number = 0;
  int style = -1;  // -1: none
};

// A cell position, counted from 1.
struct Pos {
  int col = 0;
  int row = 0;
};

// "A" is 1, "Z" 26, "AA" 27; columns run to XFD (16384), rows to 1048576.
util::Result<int> ColumnNumber(std::string_view letters);
util::Result<std::string> ColumnName(int col);
util::Result<std::string> CellName(int col, int row);
util::Result<Pos> ParseCell(std::string_view name);

class Sheet {
 public:
  explicit Sheet(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  util::Error SetText(std::string_view cell, std::string text);
  // A value that is not finite goes in as the text NaN, +Inf or -Inf.
  util::Error SetNumber(std::string_view cell, double v);
  // Gives every cell of the range from:to the style, making blank cells where
  // there are none.
  util::Error ApplyStyle(std::string_view from, std::string_view to, int style);
  util::Error Merge(std::string_view from, std::string_view to);
  // The columns from first to last (letters) get the width.
  util::Error SetColumnWidth(std::string_view first, std::string_view last, double width);

  // The cell, or nullptr when nothing was written or styled there.
  const Cell* Find(std::string_view cell) const;
  const std::map<std::pair<int, int>, Cell>& Cells() const { return cells_; }  // by (row, col)
  const std::vector<std::pair<Pos, Pos>>& Merges() const { return merges_; }
  const std::map<int, double>& Widths() const { return widths_; }

 private:
  std::string name_;
  std::map<std::pair<int, int>, Cell> cells_;
  std::vector<std::pair<Pos, Pos>> merges_;
  std::map<int, double> widths_;
};

class Workbook {
 public:
  // A new workbook with its empty default sheet "Sheet1".
  Workbook();

  // Adds a sheet after the others; its index, or an error for a name that is
  // empty, too long, used already or holds one of []:*?/\.
  util::Result<int> AddSheet(std::string name);
  util::Error SetActive(int index);
  int Active() const { return active_; }
  // Registers a style; its id, or an error for a font size, border style or
  // number format out of range.
  util::Result<int> AddStyle(const Style& s);
  const std::vector<Style>& Styles() const { return styles_; }

  Sheet& At(int index) { return sheets_[static_cast<size_t>(index)]; }
  const Sheet& At(int index) const { return sheets_[static_cast<size_t>(index)]; }
  size_t SheetCount() const { return sheets_.size(); }

  // Renders the workbook into path + ".tmp" and renames that over path.
  util::Error Save(const std::string& path) const;

 private:
  std::deque<Sheet> sheets_;
  std::vector<Style> styles_;
  int active_ = 0;
};

}  // namespace newcore::xlsx
