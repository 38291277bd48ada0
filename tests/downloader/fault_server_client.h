// What the downloader's tests know of their two loopback servers (fault_server.py and
// ftp_server.py, started by CTest before them): where they listen, the bytes the fault server
// serves, what both logged, and on Windows the trust in the fault server's test authority.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemvo::testing::servers {

// The servers' state folders: ZEMVO_FAULT_SERVER_DIR and ZEMVO_FTP_SERVER_DIR on Linux;
// under Wine, where the environment does not carry them, "fault_server" and "ftp_server"
// relative to the working directory (the test folder of the build).
std::string faultDir();
std::string ftpDir();

// The ports, read once; 0 for a server that is not running. `untrusted`: a certificate no
// authority signed; `otherName`: the test authority's certificate for another host name.
struct Ports {
  int http = 0, https = 0, untrusted = 0, otherName = 0, ftp = 0;
  int http6 = 0, https6 = 0;  // the fault server on the IPv6 loopback [::1]; 0 without one
  int ftp6 = 0;               // the FTP server on [::1]; 0 without one
};
const Ports& ports();

// "http://127.0.0.1:PORT" and the like, without a trailing slash.
std::string http();
std::string https();
std::string ftp();

// count bytes from byte first of the fault server's file of this seed (fault_server.py's
// content()).
std::string content(int seed, std::int64_t first, std::int64_t count);

// A key that no other request to the fault server has used: the tag, a random number of
// this run, the time and a count (the server logs and counts by key for its whole life, across
// repeated runs).
std::string uniqueKey(const std::string& tag);

// The fault server's log lines (one JSON object each) of the requests under key.
std::vector<std::string> requestLog(const std::string& key);

// Ends the fault server's stalled answers under key (their connections close), so that a
// transfer cut loose from one leaves the network library now rather than at its timeout.
void releaseStalls(const std::string& key);

// A port of the fault server where connection attempts go unanswered, as at an address that
// drops packets; released, a connect still waiting there is refused at its next attempt.
int openBlackHole();
void releaseBlackHole(int port);

// The FTP server's whole log: one "<user> <command>" line per command.
std::string ftpLog();

// Makes the fault server's authority trusted where the transfers look for it: the user's
// root store of the Wine prefix on Windows; on Linux the program links
// trust_fault_ca_linux.cpp instead, so nothing is left to do. True when trusted.
bool trustFaultAuthority();

}  // namespace zemvo::testing::servers
