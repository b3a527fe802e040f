/*
 * Renders CSV header and row lines from column definitions through a label-to-column map.
 * NewFormater fills Field from Def, and Row depends on that map: it finds each cell's column and
 * formats the cell's single value with that column's format.
 */
#include "util/formater.h"

#include <span>

namespace util {

Formater NewFormater(std::vector<FormatField> defs) {
  Formater f;
  f.Def = std::move(defs);
  for (size_t i = 0; i < f.Def.size(); ++i) {
    const FormatField& d = f.Def[i];
    if (f.Field.count(d.Label) != 0) Printf("*** FORMATER WARNING *** Duplicate label %s\n", d.Label);
    // Assignment, not insert, so a repeated label's later column replaces the earlier entry.
    f.Field[d.Label] = FormatPos{static_cast<int>(i), d.Fmt};
  }
  return f;
}

std::string Formater::Header() const {
  std::string out;
  for (size_t i = 0; i < Def.size(); ++i) {
    if (i > 0) out += ',';
    out += Def[i].ColumnHeader.empty() ? Def[i].Label : Def[i].ColumnHeader;
  }
  return out;
}

std::string Formater::Row(const std::vector<ColData>& cells) const {
  // Sized to every column, so columns without a cell stay empty, e.g. ",3.14" when only the second
  // column gets a cell.
  std::vector<std::string> cols(Def.size());
  for (const ColData& c : cells) {
    auto it = Field.find(c.Label);
    if (it == Field.end()) {
      Printf("*** WARNING *** Field %s not found\n", c.Label);
      continue;
    }
    const size_t col = static_cast<size_t>(it->second.Index);
    if (it->second.Index < 0 || col >= cols.size()) continue;  // a map changed by hand
    // The cell's value goes in as a one-element span, filling the column's one verb.
    cols[col] = FormatArgs(it->second.Fmt, std::span<const FmtArg>(&c.Val.Arg(), 1));
  }
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out += ',';
    out += cols[i];
  }
  return out;
}

}  // namespace util
