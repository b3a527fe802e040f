// A small CSV database for the export tests, written into a directory: the
// locales USD and JPY, a catalogue of CPI (one column per currency), Tone and
// VIX (one column each), two sources, and values over the days from 1 July 2019
// to 30 April 2020 (two decades of shard tables), with gaps: most with at most
// six decimals, some Tone values with more or far smaller. Loaded into the SQL
// store with the test loader, it is the store that flatdump exports.
#pragma once

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "util/datetime.h"
#include "util/format.h"

namespace testsupport {

inline util::Time ExportFixtureFirstDay() { return util::Time::Date(2019, 7, 1, 0, 0, 0, 0, util::Location::UTC()); }
inline util::Time ExportFixtureLastDay() { return util::Time::Date(2020, 4, 30, 0, 0, 0, 0, util::Location::UTC()); }

inline void WriteExportFixture(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  WriteFile(dir / "locales.csv",
            "LID,Name,Currency,Description\n"
            "1,None,,no locale\n"
            "2,United States,USD,\"US dollar, the reserve currency\"\n"
            "3,Japan,JPY,Yen\n");
  WriteFile(dir / "misubclasses.csv",
            "MID,Name,Metric,BlocType,LocaleType,Predictor,Subclass,MinDelta1,MaxDelta1,MinDelta2,MaxDelta2,"
            "FitnessW1,FitnessW2\n"
            "21,Consumer prices,CPI,0,LocaleC1C2,C1C2RatioGT,LSMInfluencer,-30,-8,-7,-1,0.250000,0.750000\n"
            "22,News tone,Tone,0,LocaleNone,SingleValLT,LSMInfluencer,-10,-3,-2,-1,1.000000,0.000000\n"
            "23,Volatility,VIX,0,LocaleNone,CustomPredict,LSMInfluencer,-20,-5,-4,-1,0.125000,0.875000\n");
  WriteFile(dir / "metricssources.csv",
            "MSID,LastUpdate,URL,Name\n"
            "3,2024-03-05,https://example.org/indicators,Trading Economics\n"
            "5,2024-03-02T10:30:00,https://example.org/gkg,GDELT GKG\n");
  WriteFile(dir / "msm.csv",
            "Metric,Trading,GDELT\n"
            "CPI,cpi_yoy,\n"
            "Tone,,avg_tone\n"
            "VIX,vix_close,\n");
  std::string db = "Date,USDJPYEXClose,USDCPI,JPYCPI,Tone,VIX\n";
  int i = 0;
  for (util::Time d = ExportFixtureFirstDay(); !d.After(ExportFixtureLastDay()); d = d.AddDate(0, 0, 1), ++i) {
    db += d.Format("1/2/2006");
    db += util::Sprintf(",%.6f", 105.0 + i * 0.015625 + (i % 7) * 0.000001);
    db += i % 5 == 0 ? "," : util::Sprintf(",%.6f", 250.5 + i * 0.25);
    db += i % 3 == 0 ? util::Sprintf(",%.6f", -0.5 + i * 0.001) : ",";
    // Every tenth day from the seventh on, a Tone that six decimals do not
    // hold: rates far below 1e-6, a value near the least double, and more
    // digits than six.
    static const char* const kFine[] = {"1e-07", "4.9e-07", "0.0048935029", "1e-300", "-123.4567891234", "5e-324"};
    db += i % 10 == 6 ? std::string(",") + kFine[i / 10 % 6] : util::Sprintf(",%.6f", 0.0 - (i % 11) * 0.125);
    db += i % 4 == 1 ? "," : util::Sprintf(",%.6f", 12.0 + (i % 13) * 0.333333);
    db += "\n";
  }
  WriteFile(dir / "vireodb.csv", db);
}

}  // namespace testsupport
