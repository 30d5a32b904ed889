#pragma once
#include <string>
#include <vector>

// The service's own account: the virtual account NT SERVICE\zorv_gateway
// instead of LocalSystem. Windows derives its SID from the service's name;
// beyond what every local user may, it gets exactly the driver's settings
// key and the service's log. Called by the install and the removal, from an
// elevated prompt.
namespace gw::sys {

// S-1-5-80 followed by the SHA-1 of the service's name in capitals
// (UTF-16), as five little-endian numbers. Empty when no hash could be had.
std::vector<unsigned char> serviceSid(const std::wstring& serviceName);
// "S-1-5-80-...", for messages.
std::string sidText(const std::vector<unsigned char>& sid);

// Grants sid what the service needs of the driver's settings key (created
// when missing) and of the log file at logPath (created when missing); with
// revoke, takes every right of sid on both back. Empty, or the reason.
std::string grantServiceAccess(const std::vector<unsigned char>& sid, const std::string& logPath,
                               bool revoke);

// This process's account as "DOMAIN\name" (or its SID), for the log.
std::string processAccount();

}  // namespace gw::sys
