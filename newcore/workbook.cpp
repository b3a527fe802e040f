/*
 * Holds an XLSX workbook as plain data and writes it out through libxlsxwriter on each Save. The
 * free functions convert between A1 names and 1-based column and row numbers, and every Sheet
 * setter parses its cell names through them, so a bad name fails before the model changes. Cells
 * sit in a map keyed by (row, col), so rendering walks each sheet row by row. Save hands the model
 * to render, which registers the styles first so that a style id is an index into the resulting
 * formats, then writes each sheet's widths, merges and cells and marks the active sheet.
 */
#include "newcore/workbook.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "util/files.h"
#include "util/format.h"

namespace newcore::xlsx {

namespace {

// XFD, the last spreadsheet column, is 16384.
constexpr int kMaxCol = 16384;
constexpr int kMaxRow = 1048576;

// Normalises the two ends to the top-left and bottom-right corners, so ("C5", "A1") gives lo (col
// 1, row 1) and hi (col 3, row 5); a parse error from either end is returned unchanged.
util::Result<std::pair<Pos, Pos>> range(std::string_view from, std::string_view to) {
  auto [a, aerr] = ParseCell(from);
  if (aerr) return {{}, aerr};
  auto [b, berr] = ParseCell(to);
  if (berr) return {{}, berr};
  Pos lo{std::min(a.col, b.col), std::min(a.row, b.row)};
  Pos hi{std::max(a.col, b.col), std::max(a.row, b.row)};
  return {{lo, hi}, util::Error()};
}

}  // namespace

// Bijective base 26 with no zero digit: "AB" is 1*26 + 2 = 28. Three letters can exceed the limit,
// so "XFE" gives 24*676 + 6*26 + 5 = 16385 and is rejected.
util::Result<int> ColumnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return {0, util::Errorf("invalid column name %q", letters)};
  int n = 0;
  for (char c : letters) {
    if (c < 'A' || c > 'Z') return {0, util::Errorf("invalid column name %q", letters)};
    n = n * 26 + (c - 'A' + 1);
  }
  if (n > kMaxCol) return {0, util::Errorf("invalid column name %q", letters)};
  return {n, util::Error()};
}

util::Result<std::string> ColumnName(int col) {
  if (col < 1 || col > kMaxCol) return {std::string(), util::Errorf("invalid column number %d", col)};
  std::string s;
  // Each step takes the lowest letter of col - 1 and prepends it: 28 gives 27 % 26 = 1, so 'B',
  // then n = 27 / 26 = 1, giving 'A' and "AB".
  for (int n = col; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return {s, util::Error()};
}

util::Result<std::string> CellName(int col, int row) {
  auto [c, err] = ColumnName(col);
  if (err) return {std::string(), err};
  if (row < 1 || row > kMaxRow) return {std::string(), util::Errorf("invalid row number %d", row)};
  return {c + std::to_string(row), util::Error()};
}

util::Result<Pos> ParseCell(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] >= 'A' && name[i] <= 'Z') ++i;
  auto [col, cerr] = ColumnNumber(name.substr(0, i));
  if (cerr) return {Pos{}, util::Errorf("invalid cell name %q", name)};
  std::string_view digits = name.substr(i);
  // At most seven digits keeps the int below 10^7 before the range check; a leading zero also
  // rejects row 0.
  if (digits.empty() || digits.size() > 7 || digits[0] == '0') return {Pos{}, util::Errorf("invalid cell name %q", name)};
  int row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {Pos{}, util::Errorf("invalid cell name %q", name)};
    row = row * 10 + (c - '0');
  }
  if (row > kMaxRow) return {Pos{}, util::Errorf("invalid cell name %q", name)};
  return {Pos{col, row}, util::Error()};
}

// ---- Sheet -------------------------------------------------------------------

util::Error Sheet::SetText(std::string_view cell, std::string text) {
  auto [p, err] = ParseCell(cell);
  if (err) return err;
  // operator[] keeps an existing cell's style, or creates a cell with style -1.
  Cell& c = cells_[{p.row, p.col}];
  c.kind = Cell::Kind::Text;
  c.text = std::move(text);
  return util::Error();
}

util::Error Sheet::SetNumber(std::string_view cell, double v) {
  // Non-finite values are turned into text before the name is parsed, so a bad name is still
  // reported, by SetText.
  if (std::isnan(v)) return SetText(cell, "NaN");
  if (std::isinf(v)) return SetText(cell, v > 0 ? "+Inf" : "-Inf");
  auto [p, err] = ParseCell(cell);
  if (err) return err;
  Cell& c = cells_[{p.row, p.col}];
  c.kind = Cell::Kind::Number;
  // Clears the text left by an earlier SetText on the same cell.
  c.text.clear();
  c.number = v;
  return util::Error();
}

util::Error Sheet::ApplyStyle(std::string_view from, std::string_view to, int style) {
  // -1 clears the style; the upper bound is checked only when rendering.
  if (style < -1) return util::Errorf("invalid style id %d", style);
  auto [r, err] = range(from, to);
  if (err) return err;
  for (int row = r.first.row; row <= r.second.row; ++row) {
    // Creates a Blank cell for every position without one, so a large range adds many entries.
    for (int col = r.first.col; col <= r.second.col; ++col) cells_[{row, col}].style = style;
  }
  return util::Error();
}

util::Error Sheet::Merge(std::string_view from, std::string_view to) {
  auto [r, err] = range(from, to);
  if (err) return err;
  if (r.first.col == r.second.col && r.first.row == r.second.row) {
    return util::Errorf("a merged range needs two cells or more: %s:%s", from, to);
  }
  for (const auto& m : merges_) {
    // Two rectangles are apart when one ends before the other begins on either axis; A1:B1 and
    // C1:D1 only touch and pass, while sharing any cell fails.
    bool apart = r.second.col < m.first.col || m.second.col < r.first.col || r.second.row < m.first.row ||
                 m.second.row < r.first.row;
    if (!apart) return util::Errorf("merged range %s:%s overlaps another", from, to);
  }
  merges_.push_back(r);
  return util::Error();
}

util::Error Sheet::SetColumnWidth(std::string_view first, std::string_view last, double width) {
  auto [a, aerr] = ColumnNumber(first);
  if (aerr) return aerr;
  auto [b, berr] = ColumnNumber(last);
  if (berr) return berr;
  // Written as a negation so that NaN fails as well.
  if (!(width >= 0 && width <= 255)) return util::Errorf("invalid column width %v", width);
  // first and last may come in either order.
  for (int c = std::min(a, b); c <= std::max(a, b); ++c) widths_[c] = width;
  return util::Error();
}

// Uses find, not operator[], so a lookup never creates a cell.
const Cell* Sheet::Find(std::string_view cell) const {
  auto [p, err] = ParseCell(cell);
  if (err) return nullptr;
  auto it = cells_.find({p.row, p.col});
  return it == cells_.end() ? nullptr : &it->second;
}

// ---- Workbook ----------------------------------------------------------------

Workbook::Workbook() { sheets_.emplace_back("Sheet1"); }

util::Result<int> Workbook::AddSheet(std::string name) {
  // The 31-character limit and the forbidden characters are the spreadsheet's own rules for sheet
  // names.
  if (name.empty() || name.size() > 31 || name.find_first_of("[]:*?/\\") != std::string::npos) {
    return {-1, util::Errorf("invalid sheet name %q", name)};
  }
  for (const Sheet& s : sheets_) {
    // Names are compared exactly, so only an identical name counts as a duplicate.
    if (s.Name() == name) return {-1, util::Errorf("sheet %q exists already", name)};
  }
  sheets_.emplace_back(std::move(name));
  return {static_cast<int>(sheets_.size()) - 1, util::Error()};
}

util::Error Workbook::SetActive(int index) {
  if (index < 0 || static_cast<size_t>(index) >= sheets_.size()) return util::Errorf("no sheet %d", index);
  active_ = index;
  return util::Error();
}

util::Result<int> Workbook::AddStyle(const Style& s) {
  if (s.fontSize < 0 || s.fontSize > 409) return {-1, util::Errorf("invalid font size %v", s.fontSize)};
  if (s.border < 0 || s.border > 13) return {-1, util::Errorf("invalid border style %d", s.border)};
  // The 255 bound keeps the later uint8_t cast in makeFormat exact.
  if (s.numFormat < -1 || s.numFormat > 255) return {-1, util::Errorf("invalid number format %d", s.numFormat)};
  for (uint32_t c : {s.fill, s.borderColor}) {
    // kNoColor is allowed; any other value must fit in 24 bits of RGB.
    if (c != kNoColor && c > 0xFFFFFF) return {-1, util::Errorf("invalid colour %x", c)};
  }
  styles_.push_back(s);
  return {static_cast<int>(styles_.size()) - 1, util::Error()};
}

namespace {

// libxlsxwriter reads 0 as "no colour": black has its own value.
lxw_color_t color(uint32_t rgb) { return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb; }

// Sets only the fields that differ from their defaults, so a default Style gives a format with
// nothing set.
lxw_format* makeFormat(lxw_workbook* wb, const Style& s) {
  lxw_format* f = workbook_add_format(wb);
  if (f == nullptr) return nullptr;
  if (s.bold) format_set_bold(f);
  if (s.fontSize > 0) format_set_font_size(f, s.fontSize);
  if (s.fill != kNoColor) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, color(s.fill));
  }
  if (s.border > 0) {
    format_set_border(f, static_cast<uint8_t>(s.border));
    // A border colour is applied only when a border is drawn.
    if (s.borderColor != kNoColor) format_set_border_color(f, color(s.borderColor));
  }
  if (s.center) format_set_align(f, LXW_ALIGN_CENTER);
  if (s.wrap) format_set_text_wrap(f);
  if (s.numFormat >= 0) format_set_num_format_index(f, static_cast<uint8_t>(s.numFormat));
  return f;
}

util::Error lxwError(const char* what, lxw_error e) { return util::Errorf("%s: %s", what, lxw_strerror(e)); }

// Fills wb from the model; the first failure is the result.
util::Error render(lxw_workbook* wb, const std::deque<Sheet>& sheets, const std::vector<Style>& styles, int active) {
  // Formats are created in style order, so id i maps to formats[i]; the lxw_workbook owns them.
  std::vector<lxw_format*> formats;
  for (const Style& s : styles) {
    lxw_format* f = makeFormat(wb, s);
    if (f == nullptr) return util::Errorf("cannot register a cell style");
    formats.push_back(f);
  }
  // -1, or any id past the end, means no format.
  auto format = [&formats](int id) -> lxw_format* {
    return id >= 0 && static_cast<size_t>(id) < formats.size() ? formats[static_cast<size_t>(id)] : nullptr;
  };
  for (size_t i = 0; i < sheets.size(); ++i) {
    const Sheet& sh = sheets[i];
    lxw_worksheet* ws = workbook_add_worksheet(wb, sh.Name().c_str());
    if (ws == nullptr) return util::Errorf("cannot add sheet %q", sh.Name());
    for (const auto& [col, width] : sh.Widths()) {
      // The model counts columns from 1, libxlsxwriter from 0.
      const auto c = static_cast<lxw_col_t>(col - 1);
      if (lxw_error e = worksheet_set_column(ws, c, c, width, nullptr)) return lxwError("column width", e);
    }
    for (const auto& [lo, hi] : sh.Merges()) {
      // The range's cells are written below with their own values and styles.
      lxw_error e = worksheet_merge_range(ws, static_cast<lxw_row_t>(lo.row - 1), static_cast<lxw_col_t>(lo.col - 1),
                                          static_cast<lxw_row_t>(hi.row - 1), static_cast<lxw_col_t>(hi.col - 1), "",
                                          nullptr);
      if (e) return lxwError("merge", e);
    }
    for (const auto& [key, cell] : sh.Cells()) {
      // Checked before writing; -1 passes here and the format lambda maps it to nullptr.
      if (cell.style >= static_cast<int>(formats.size())) return util::Errorf("no style %d", cell.style);
      const auto row = static_cast<lxw_row_t>(key.first - 1);
      const auto col = static_cast<lxw_col_t>(key.second - 1);
      lxw_error e = LXW_NO_ERROR;
      switch (cell.kind) {
        case Cell::Kind::Blank: e = worksheet_write_blank(ws, row, col, format(cell.style)); break;
        case Cell::Kind::Text: e = worksheet_write_string(ws, row, col, cell.text.c_str(), format(cell.style)); break;
        case Cell::Kind::Number: e = worksheet_write_number(ws, row, col, cell.number, format(cell.style)); break;
      }
      if (e) return lxwError("cell", e);
    }
    // Sheets are added in deque order, so i matches the index given to SetActive.
    if (static_cast<int>(i) == active) worksheet_activate(ws);
  }
  return util::Error();
}

}  // namespace

util::Error Workbook::Save(const std::string& path) const {
  const std::string tmp = path + ".tmp";
  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (wb == nullptr) return util::Errorf("cannot create workbook %s", tmp);
  // A render failure is kept, but the workbook is still closed so that it is freed.
  util::Error err = render(wb, sheets_, styles_, active_);
  // Closing writes the file and frees the workbook in every case.
  lxw_error cerr = workbook_close(wb);
  // The first failure is reported: a render error takes precedence over a close error.
  if (!err && cerr) err = util::Errorf("save %s: %s", tmp, lxw_strerror(cerr));
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // std::rename replaces an existing path, which is why the old workbook stays until this call
  // succeeds.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    util::Error rerr = util::PathError("rename", tmp, errno);
    ::unlink(tmp.c_str());
    return rerr;
  }
  return util::Error();
}

}  // namespace newcore::xlsx
