// Reading a saved workbook back through a real workbook reader (Debian's
// python3-openpyxl, run by the system's Python): the sheet names, the active
// sheet, the merged ranges and the chosen cells with their styles, one line
// each:
//   sheets: Sheet1|DNA Log
//   active: DNA Log
//   merged: B21:K21 L21:N21 ...        (of the active sheet, sorted)
//   A1: s|VIREO DNA LOG|bold=True|size=24.0|fill=None|fmt=General|align=None
// where the second field is openpyxl's data type (s text, n number) and fill
// the solid fill's colour.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace testsupport {

inline const char* const kPython = "/usr/bin/python3";

inline std::string ReadBackWorkbook(const std::string& path, const std::vector<std::string>& cells) {
  static const char* const kScript = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print("sheets: " + "|".join(wb.sheetnames))
print("active: " + ws.title)
print("merged: " + " ".join(sorted(str(r) for r in ws.merged_cells.ranges)))
for name in sys.argv[2:]:
    c = ws[name]
    fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
    print("%s: %s|%s|bold=%s|size=%s|fill=%s|fmt=%s|align=%s" % (name, c.data_type, c.value, bool(c.font.b), c.font.sz,
          fill, c.number_format, c.alignment.horizontal))
)";
  const std::string script = path + ".py";
  WriteFile(script, kScript);
  std::string cmd = std::string(kPython) + " '" + script + "' '" + path + "'";
  for (const std::string& c : cells) cmd += " " + c;
  cmd += " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(script.c_str());
  return out;
}

}  // namespace testsupport
