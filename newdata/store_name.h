// What may name a store: the one rule for the store's database name
// (StoreDatabaseName) and for the database that opening the store creates
// (Dbname of extres.json5). Every program applies it before it sends the
// server any statement: Database::Open, DatabaseSQL's open and creation
// steps, and every storeadmin command. A name that one program takes, the
// others act on; a name that one refuses, all of them refuse, and none of
// them reaches the server with it.
//
// The rule is what a MariaDB 10.11 server takes for a database name, checked
// on one (lower_case_table_names=0, so names differ by letter case), less the
// server's own schemas. A pure function: any thread may call it.
#pragma once

#include <string>

#include "util/error.h"

namespace newdata {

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

// A database that a program opens or creates: the store's own, or the one
// that Dbname of extres.json5 names (created, empty, beside it).
enum class DatabaseRole { kStore, kDbname };

// The refusal of a program that would send the server a statement on name,
// when CheckStoreName refuses it: "the store's database `Sys` is refused
// before any statement reaches the server: it is one of the server's own
// schemas" (for kDbname "the database `Sys` that Dbname of extres.json5
// names is refused ..."), of kind kInvalidArgument, the name quoted with its
// control characters escaped. An empty Error for a name that the rule takes.
util::Error CheckDatabaseToOpen(const std::string& name, DatabaseRole role);

}  // namespace newdata
