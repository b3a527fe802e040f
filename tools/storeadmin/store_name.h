// What may name a store: the one rule that create, upgrade and drop apply
// to the store's database name (newdata::StoreDatabaseName) before they
// send the server any statement. A name that one of them takes, the others
// act on; a name that one refuses, all three refuse, and none of them
// reaches the server with it.
//
// The rule is what a MariaDB 10.11 server takes for a database name, checked
// on one (lower_case_table_names=0, so names differ by letter case), less the
// server's own schemas. A pure function: any thread may call it.
#pragma once

#include <string>

#include "util/error.h"

namespace storeadmin {

// The longest database name, in characters, and the longest name of the
// database's directory that the server writes, in bytes (the file system's
// limit on a file name).
inline constexpr size_t kStoreNameChars = 64;
inline constexpr size_t kStoreFileNameBytes = 255;

// Why name can name no store, as a clause that begins with "it" or "its"
// ("it is one of the server's own schemas"), of kind kInvalidArgument; an
// empty Error for a name that can. Refused are:
//   - the server's own schemas (mysql, sys, information_schema,
//     performance_schema) in any letter case;
//   - an empty name, a text that is no UTF-8, the character U+0000;
//   - a character outside the Basic Multilingual Plane (the server's names
//     are utf8mb3);
//   - more than kStoreNameChars characters;
//   - a blank at the end (a space, tab, line feed, vertical tab, form feed
//     or carriage return);
//   - the prefix "#mysql50#", which the server keeps for the directories of
//     databases from before its file-name encoding;
//   - a name whose directory on the server would be named with more than
//     kStoreFileNameBytes bytes: the server writes ASCII letters, digits and
//     "_" as they are, a letter of the Latin, Greek, Cyrillic and Armenian
//     alphabets (and of a few other blocks) as "@" and two characters, and
//     any other character as "@" and four hex digits.
util::Error CheckStoreName(const std::string& name);

}  // namespace storeadmin
