// The machine's identity: its IPv4 addresses with their host names, and a
// hardware identifier that stays the same for one machine from run to run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"

namespace util {

// One IPv4 address of the machine.
struct NetworkInfo {
  std::string IPAddress;  // dotted decimal
  std::string Hostname;   // first name of a reverse lookup, or empty
};

// Every IPv4 address of every interface (loopback and interfaces that are down
// included), in the system's order; IPv4 addresses written in IPv6 form count.
// The reverse lookups run side by side and are bounded: a name that has not come
// within a short time stays empty, so a slow resolver never stalls start-up.
// A failure of the listing: "failed to get network interfaces: %v".
Result<std::vector<NetworkInfo>> GetNetworkInfo();
// The same with a bound of the caller's for the reverse lookups; a bound of 0 or
// less makes no lookup at all (every Hostname empty).
Result<std::vector<NetworkInfo>> GetNetworkInfoWithin(Duration lookupTimeout);

// The machine's hardware identifier. On macOS it is the platform UUID that the
// system's ioreg tool reports (GetMacUUID); elsewhere it is the machine id of
// the system (kMachineIDFiles, the first readable one). An identifier that
// cannot be read is an error.
Result<std::string> GetMachineUUID();

// The platform UUID from /usr/sbin/ioreg -rd1 -c IOPlatformExpertDevice; the
// program is started directly, without a shell or a search of PATH. Fails where
// the tool does not exist or ends with a status other than 0.
Result<std::string> GetMacUUID();

// The identifier in ioreg's text: in the first line that holds "IOPlatformUUID"
// and " = ", the text after the first " = " up to the next " = " or the line's
// end, without double quotes at its ends. Empty when no line qualifies.
std::string ParseIoregUUID(std::string_view output);

// The files that hold the system's machine id, in the order they are tried.
inline const std::vector<std::string> kMachineIDFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// The first of the files whose contents, without surrounding white space, are
// not empty. Fails with "machine id could not be read: %v" (the last file's
// failure) when none qualifies.
Result<std::string> ReadMachineID(const std::vector<std::string>& paths);

// Runs the program at the absolute path with the arguments (no shell, no PATH
// search) and gives its standard output. A relative path is refused; a program
// that cannot be started, or ends other than with status 0, is an error.
Result<std::string> CommandOutput(const std::string& path, const std::vector<std::string>& args);

}  // namespace util
