// A loopback server for the shell's child programs (Linux) that accepts connections and
// never answers, so that a request to it stays under way until it is cut.
//
// Threads: startSilentServer on any thread starts one accepting thread that lives until the
// process ends; acceptedConnections may be read from any thread. The accepted connections
// are kept open for the life of the process. A server that cannot start gives port 0.
#pragma once

namespace zemvo::testing {

// Listens on 127.0.0.1 at a port the system picks; returns that port, or 0.
int startSilentServer();

// How many connections the server has accepted so far.
int acceptedConnections();

}  // namespace zemvo::testing
