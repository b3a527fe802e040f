// The CSV database loader over the text of a database file (USD and JPY, a
// window of 3). A loaded store finds every stored day again by its date, by
// search and by civil day number.
#include "fuzz/fuzz_support.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "util/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();  // the loader prints its rejections there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  util::AppConfig cfg;
  cfg.C1 = "USD";
  cfg.C2 = "JPY";
  cfg.HoldWindowStatsLookBack = 3;
  newdata::Database parent;
  parent.cfg = &cfg;
  newdata::DatabaseCSV csv;
  csv.ParentDB = &parent;
  fuzzsupport::Guarded([&] {
    if (csv.loadFromText(fuzzsupport::Text(data, size), "vireodb.csv")) return;
    for (int d = 0; d < csv.NumDays(); ++d) {
      const util::Time& t = csv.DayDate(d);
      int found = csv.DayIndex(t);
      if (found < 0 || !csv.DayDate(found).Equal(t)) fuzzsupport::Violated("a stored day is not found by its date");
      int civil = csv.DayIndexOfCivil(t.CivilDay());
      if (civil < 0 || csv.DayDate(civil).CivilDay() != t.CivilDay())
        fuzzsupport::Violated("a stored day is not found by its civil day");
      (void)csv.Record(d);
    }
  });
  return 0;
}
