// The addresses of a date range's GKG files, from a GDELT master file list.
// Only the addresses go to standard output, so that it can be redirected into
// a download list; every complaint goes to standard error.
#include <cctype>

#include "apps/toneload/line_reader.h"
#include "apps/toneload/toneload.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/text.h"

namespace toneload {

util::Result<std::string> URLPath(std::string_view address) {
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return {{}, util::Errorf("parse %q: invalid control character in URL", util::Excerpt(address))};
    }
  }
  std::string_view s = address.substr(0, address.find('#'));
  s = s.substr(0, s.find('?'));
  // scheme://authority/path; without a scheme the whole text is a path.
  if (size_t sep = s.find("://"); sep != std::string_view::npos) {
    if (sep == 0) return {{}, util::Errorf("parse %q: missing protocol scheme", util::Excerpt(address))};
    s.remove_prefix(sep + 3);
    const size_t slash = s.find('/');
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return {{}, util::Errorf("parse %q: invalid URL escape", util::Excerpt(address))};
    }
  }
  return {std::string(s), {}};
}

util::Error ToneLoad::extractURLs() {
  LineReader in(masterlist, kMaxListLine);
  if (!in.IsOpen()) {
    util::Fprintf(stderr, "Error opening master list file: %v\n", in.Err());
    return in.Err();
  }
  const util::Time end = StopDate.AddDate(0, 0, 1);
  std::string line;
  while (in.Next(line)) {
    const std::vector<std::string_view> f = util::SplitSpace(line);
    if (f.size() < 3 || f[2].find("gkg.csv.zip") == std::string_view::npos) continue;
    auto [path, perr] = URLPath(f[2]);
    if (perr) return perr;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() < 8) {
      util::Fprintf(stderr, "Error parsing date from URL: file name %q is too short to hold a date\n", name);
      continue;
    }
    auto [day, derr] = util::ParseDateLayout("20060102", std::string_view(name).substr(0, 8));
    if (derr) {
      util::Fprintf(stderr, "Error parsing date from URL: %v\n", derr);
      continue;
    }
    // URLPath refused control characters; this also keeps an invisible line
    // separator or a byte that is no UTF-8 from reaching a terminal.
    if (!day.Before(StartDate) && day.Before(end)) util::Printf("%s\n", util::EscapeControls(f[2]));
  }
  if (in.Err()) {
    // The list was read only in part: the addresses printed are not all.
    util::Fprintf(stderr, "Error reading file: %v\n", in.Err());
    return in.Err();
  }
  return {};
}

}  // namespace toneload
