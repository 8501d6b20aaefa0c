// URLs as RFC 3986 reads them: the five components, reference resolution,
// and the forms shown to the user or sent on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace querycore {

/// The components of a URL or relative reference (RFC 3986, appendix B).
/// Absent components are empty optionals; the path is always there, though
/// it may be empty.
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

/// Splits `text` into its components. Never fails: any text is a reference.
UrlParts SplitUrl(std::string_view text);

/// Puts components back together (RFC 3986, section 5.3).
std::string JoinUrl(const UrlParts& parts);

/// `path` with its "." and ".." segments removed (RFC 3986, section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

/// The target URL of `reference` (a Location value) seen from `base`, the
/// URL of the request it answers (RFC 3986, section 5.2.2). A target with no
/// fragment of its own keeps the base's (RFC 9110, section 10.2.2).
std::string ResolveReference(std::string_view base, std::string_view reference);

/// The parts of an authority: user information, host and port.
struct AuthorityParts {
  std::optional<std::string_view> userinfo;
  std::string_view host;  ///< with its brackets, for an IP literal
  std::optional<std::string_view> port;
};

/// Splits an authority ("user:pass@host:port") into its parts.
AuthorityParts SplitAuthority(std::string_view authority);

/// The parts of user information: the user name, and the password after
/// the first ":" when there is one. Both as written, not decoded.
struct UserinfoParts {
  std::string_view user;
  std::optional<std::string_view> password;
};

/// Splits user information ("user:password") at its first ":".
UserinfoParts SplitUserinfo(std::string_view userinfo);

/// `url` with the password of its user information shown as "***"; the user
/// name and everything else stay as they are.
std::string RedactUrl(std::string_view url);

/// `url` with each space and each byte outside ASCII in its path, query and
/// fragment percent-encoded, as a request line needs them. The authority
/// is left alone: a host name is the HTTP library's to convert.
std::string EncodeUnsafeBytes(std::string_view url);

}  // namespace querycore
