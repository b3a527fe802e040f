// What a MariaDB server shows of the programs that reached it, for a test
// that proves a program sent it nothing: the connections it has been asked
// for, and the name of every database it holds.
//
//   testsupport::ServerUntouched before(*admin);
//   ... run the program ...
//   EXPECT_EQ(testsupport::ServerUntouched(*admin), before);
//
// admin is a pool of one connection that stays open (a pool that opened a
// new one between the readings would count itself).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "newdata/mysql.h"

namespace testsupport {

struct ServerUntouched {
  int64_t connections = -1;  // the server's Connections counter
  std::string databases;     // every database's name in hex, byte for byte, in order

  explicit ServerUntouched(newdata::SQLPool& admin) {
    auto [c, cerr] = admin.Query(
        "SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
        "'CONNECTIONS'");
    if (cerr.ok() && !c.empty()) (void)c[0].Scan(&connections);
    // The server's own comparisons ignore letter case; the hex of each name does not.
    auto [d, derr] = admin.Query(
        "SELECT GROUP_CONCAT(HEX(SCHEMA_NAME) ORDER BY HEX(SCHEMA_NAME)) FROM information_schema.SCHEMATA");
    std::optional<std::string> t;
    if (derr.ok() && !d.empty()) (void)d[0].Scan(&t);
    databases = t.value_or("");
  }

  bool operator==(const ServerUntouched&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ServerUntouched& s) {
  return os << s.connections << " connections, databases " << s.databases;
}

}  // namespace testsupport
