#include "newdata/store_name.h"

#include <cstdint>
#include <string_view>

#include "newdata/mysql.h"
#include "util/ascii.h"
#include "util/format.h"
#include "util/utf8.h"

namespace newdata {

namespace {

// The server's accounts, grants, status and views of them: no store, and
// the server would refuse to drop most of them anyway.
bool isServerSchema(const std::string& name) {
  for (const char* own : {"mysql", "sys", "information_schema", "performance_schema"}) {
    if (util::EqualFoldASCII(name, own)) return true;
  }
  return false;
}

// The characters that the server writes in a file name as "@" and two
// characters, read from MariaDB 10.11 (the length of each character of the
// Basic Multilingual Plane converted to its "filename" character set).
struct Range {
  char32_t first, last;
};
constexpr Range kShortEscapes[] = {
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x012F}, {0x0131, 0x01BE}, {0x01C4, 0x01C4}, {0x01C6, 0x01C7},
    {0x01C9, 0x01CA}, {0x01CC, 0x01F1}, {0x01F3, 0x01F6}, {0x01F8, 0x0241}, {0x0250, 0x02AF}, {0x0386, 0x0386},
    {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE}, {0x03D0, 0x03D7}, {0x03D9, 0x03F3},
    {0x03F5, 0x03F6}, {0x03F8, 0x03F8}, {0x03FB, 0x0481}, {0x048A, 0x04CE}, {0x04D0, 0x04F9}, {0x0500, 0x050F},
    {0x0531, 0x0555}, {0x0561, 0x0585}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D},
    {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D},
    {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF3}, {0x1FF6, 0x1FFC}, {0x2160, 0x217F}, {0x24B6, 0x24E9},
    {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

// The bytes that cp takes in the name of the database's directory.
size_t fileNameBytes(char32_t cp) {
  if (cp < 0x80) {
    const bool kept = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
    return kept ? 1 : 5;
  }
  for (const Range& r : kShortEscapes) {
    if (cp >= r.first && cp <= r.last) return 3;
  }
  return 5;
}

// The blanks that the server will not take at the end of a name; the other
// blanks (a no-break space, an ideographic space) it takes.
bool isTrailingBlankRefused(char32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

util::Error refused(std::string why) {
  return util::Error::New(std::move(why)).WithKind(util::ErrorKind::kInvalidArgument);
}

std::string codePoint(char32_t cp) { return util::Sprintf("U+%04X", static_cast<uint32_t>(cp)); }

}  // namespace

util::Error CheckStoreName(const std::string& name) {
  if (isServerSchema(name)) return refused("it is one of the server's own schemas");
  if (name.empty()) return refused("it is empty");
  size_t chars = 0, fileBytes = 0;
  char32_t last = 0;
  for (size_t i = 0; i < name.size(); ++chars) {
    char32_t cp = 0;
    const size_t n = util::DecodeUTF8(name, i, &cp);
    if (n == 0) {
      return refused(util::Sprintf("its byte %d starts no UTF-8 character, and the server's names are UTF-8",
                                   static_cast<int64_t>(i + 1)));
    }
    if (cp == 0) return refused("it holds the character U+0000, which no name on the server may hold");
    if (cp > 0xFFFF) {
      return refused(util::Sprintf(
          "it holds %s, a character outside the Basic Multilingual Plane, which the server's names (utf8mb3) cannot "
          "hold",
          codePoint(cp)));
    }
    fileBytes += fileNameBytes(cp);
    last = cp;
    i += n;
  }
  if (chars > kStoreNameChars) {
    return refused(util::Sprintf("it has %d characters, and the server's database names have at most %d",
                                 static_cast<int64_t>(chars), static_cast<int64_t>(kStoreNameChars)));
  }
  if (isTrailingBlankRefused(last)) {
    return refused(
        util::Sprintf("it ends in a blank (%s), which the server's database names may not", codePoint(last)));
  }
  if (std::string_view(name).starts_with("#mysql50#")) {
    return refused("it begins with \"#mysql50#\", which the server keeps for databases from before its file names");
  }
  if (fileBytes > kStoreFileNameBytes) {
    return refused(util::Sprintf("its directory on the server would be named with %d bytes, and a file name has at "
                                 "most %d",
                                 static_cast<int64_t>(fileBytes), static_cast<int64_t>(kStoreFileNameBytes)));
  }
  return {};
}

util::Error CheckDatabaseToOpen(const std::string& name, DatabaseRole role) {
  util::Error why = CheckStoreName(name);
  if (!why) return {};
  const std::string quoted = QuoteIdentifier(util::EscapeControls(name));
  const std::string what = role == DatabaseRole::kStore
                               ? "the store's database " + quoted
                               : "the database " + quoted + " that Dbname of extres.json5 names";
  return util::Errorf("%s is refused before any statement reaches the server: %w", what, why)
      .WithKind(util::ErrorKind::kInvalidArgument);
}

}  // namespace newdata
