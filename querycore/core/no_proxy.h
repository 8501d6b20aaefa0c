// NO_PROXY as people write it for their other tools: which requests go
// straight to the server instead of through the proxy.
#pragma once

#include <string_view>

namespace querycore {

/// Whether the comma-separated `list` exempts a request to `host` on `port`
/// from the proxy. `host` is a request target's: lower case ASCII, an IPv6
/// literal without its brackets, no trailing dot.
///
/// Entries are trimmed of white space, empty ones are skipped, letter case
/// and a trailing dot do not matter. "*" exempts every host. A domain name
/// exempts itself and every name below it; with a leading "." or "*." only
/// the names below it. "host:port" and "[v6]:port" exempt that port only.
/// An IP address or CIDR range ("10.0.0.0/8", "fd00::/8") exempts hosts
/// written as a literal address within it, never a host name: nothing is
/// resolved to decide.
bool NoProxyExempts(std::string_view list, std::string_view host,
                    unsigned port);

}  // namespace querycore
