// Every bound a run keeps, whatever a server sends: the one place each
// number is stated, so that the code, its messages and the README's
// "Limits" table (checked against this file by a unit test) cannot drift.
#pragma once

#include <chrono>
#include <cstddef>

namespace querycore {

/// Connecting, name resolution included.
inline constexpr std::chrono::seconds kConnectLimit{30};
/// Each TLS handshake, the proxy's included.
inline constexpr std::chrono::seconds kHandshakeLimit{10};
/// How long a reply may go without bringing a body byte, from the moment
/// its request is sent, whatever else arrives meanwhile.
inline constexpr std::chrono::seconds kStallLimit{60};
/// How long the exchange waits on its sockets at most before it looks at
/// its clocks again.
inline constexpr std::chrono::milliseconds kLongestWait{1000};
/// TCP keep-alive: idle time before the first probe, and between probes.
inline constexpr std::chrono::seconds kKeepAliveInterval{30};

/// The most header bytes a reply may bring: the HTTP library's own bound
/// (newer libcurls refuse a longer header themselves, in their words). The
/// program bounds trailers, which the library does not, by the same figure.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{300} << 10;
inline constexpr std::size_t kMaxTrailerBytes = kMaxHeaderBytes;
/// The most body bytes any reply may bring (decoded, for a gzip body).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

/// Requests an exchange may send: the first one and nine redirects.
inline constexpr int kMaxRequests = 10;
/// How many times one request may go out: once, and once more only when
/// HTTP says the first never reached the service.
inline constexpr int kMaxSends = 2;

// The messages and the README name the limits in whole units.
static_assert(kMaxBodyBytes % (std::size_t{1} << 20) == 0, "whole MiB");
static_assert(kMaxTrailerBytes % (std::size_t{1} << 10) == 0, "whole KiB");

}  // namespace querycore
