// Formater: a column formatter that turns a fixed list of column definitions
// into a CSV header line and rows of cells given by label. Cells are printed
// with their column's format; nothing is quoted and no line end is added.
//
//   util::Formater f = util::NewFormater({{"Date", "%s", ""}, {"PV", "%.2f", "Portfolio"}});
//   f.Header();                          // "Date,Portfolio"
//   f.Row({{"PV", 3.14159}});            // ",3.14"
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/format.h"

namespace util {

// One column definition.
struct FormatField {
  std::string Label;         // the key by which cells name the column
  std::string Fmt;           // format applied to a cell's value
  std::string ColumnHeader;  // heading; when empty the label is the heading
};

// Where a label's column lies.
struct FormatPos {
  int Index = 0;  // column number from 0
  std::string Fmt;
};

// The value of one cell: a copy of any value the formatted-print layer can print
// (numbers, booleans, texts, errors, types with a FormatValue).
class ColValue {
 public:
  template <class T>
  ColValue(const T& v) : arg_(make(v)) {}  // NOLINT: implicit on purpose
  const FmtArg& Arg() const { return arg_; }

 private:
  template <class T>
  FmtArg make(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Error>) {
      err_ = std::make_shared<const Error>(v);
      return FmtArg(*err_);
    } else if constexpr (std::is_convertible_v<const D&, std::string_view> && !std::is_same_v<D, bool>) {
      // A character array is never null; only a pointer needs the check.
      if constexpr (std::is_pointer_v<std::remove_cvref_t<T>>) {
        text_ = std::make_shared<const std::string>(v != nullptr ? std::string_view(v) : std::string_view());
      } else {
        text_ = std::make_shared<const std::string>(std::string_view(v));
      }
      return FmtArg(std::string_view(*text_));
    } else {
      return fmt_detail::ToArg(v);
    }
  }
  // Owned copies of texts and errors; the argument views into them. Shared, so
  // copies of the value stay valid.
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const Error> err_;
  FmtArg arg_;
};

// One cell of a row.
struct ColData {
  std::string Label;
  ColValue Val;
};

struct Formater {
  std::vector<FormatField> Def;            // column definitions, in column order
  std::map<std::string, FormatPos> Field;  // label -> column

  // The headings joined by ",".
  std::string Header() const;
  // The cells, each formatted into its column, joined by "," in column order.
  // A cell whose label is unknown prints "*** WARNING *** Field %s not found" on
  // standard output and is dropped; a later cell of a label overwrites an earlier.
  std::string Row(const std::vector<ColData>& cells) const;
};

// Keeps the definitions and maps each label to its column. A repeated label prints
// "*** FORMATER WARNING *** Duplicate label %s" on standard output; the later
// column then takes the label's cells.
Formater NewFormater(std::vector<FormatField> defs);

}  // namespace util
