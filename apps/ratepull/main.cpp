// ratepull: imports and verifies Trading Economics indicators and exchange
// rates in the SQL store (see ratepull.h).
#include "apps/ratepull/ratepull.h"
#include "util/log.h"

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  util::ExitNow(ratepull::Main(argc, argv));
}
