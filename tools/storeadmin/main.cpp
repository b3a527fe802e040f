// storeadmin COMMAND: creates, fills, grants and drops the SQL store.
#include "newdata/mysql.h"
#include "tools/storeadmin/storeadmin.h"
#include "util/log.h"

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  if (util::Error e = newdata::MySQLLibraryInit()) util::LogFatalf("%v", e);
  util::ExitNow(storeadmin::Run(argc, argv));
}
