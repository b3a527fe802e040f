// toneload: GDELT GKG day files into daily tone metrics, and the addresses of
// GKG files from a master list (see toneload.h).
#include "apps/toneload/toneload.h"
#include "util/log.h"

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  util::ExitNow(toneload::Main(argc, argv));
}
