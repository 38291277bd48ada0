// The data port a server's passive reply names, for a data connection that goes to the
// control connection's address whatever address the reply names (a server behind a NAT
// set up wrongly names one that does not reach it).
#pragma once

#include <cstdint>
#include <string_view>

namespace zemvo::platform::transfer_detail {

// The port of an EPSV reply ("229 Entering Extended Passive Mode (|||6446|)") or of a PASV
// reply ("227 Entering Passive Mode (192,168,1,2,25,46)", parentheses optional; its address
// is not read); 0 when text is neither, or names no port from 1 to 65535. A multi-line
// reply counts by its last line.
std::int32_t passivePort(std::string_view text);

}  // namespace zemvo::platform::transfer_detail
