#include "url.h"

#include "char_classes.h"
#include "percent_encoding.h"

namespace querycore {
namespace {

// Length of the scheme at the start of `text` when "scheme:" begins it.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && kUrlSchemeChars.Contains(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// Drops the last segment of `output`, with the "/" before it.
void DropLastSegment(std::string& output) {
  const std::size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, section 5.2.3.
std::string MergePaths(const UrlParts& base, std::string_view reference_path) {
  if (base.authority && base.path.empty()) {
    std::string merged = "/";
    merged += reference_path;
    return merged;
  }
  const std::size_t slash = base.path.rfind('/');
  std::string merged =
      slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
  merged += reference_path;
  return merged;
}

}  // namespace

UrlParts SplitUrl(std::string_view text) {
  UrlParts parts;
  if (const std::size_t length = SchemeLength(text)) {
    parts.scheme = std::string(text.substr(0, length));
    text.remove_prefix(length + 1);
  }
  if (text.starts_with("//")) {
    const std::size_t end = text.find_first_of("/?#", 2);
    parts.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  const std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  parts.path = std::string(text);
  return parts;
}

std::string JoinUrl(const UrlParts& parts) {
  std::string url;
  if (parts.scheme) url += *parts.scheme + ":";
  if (parts.authority) url += "//" + *parts.authority;
  url += parts.path;
  if (parts.query) url += "?" + *parts.query;
  if (parts.fragment) url += "#" + *parts.fragment;
  return url;
}

std::string RemoveDotSegments(std::string_view path) {
  std::string output;
  std::string_view in = path;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);  // "/./" leaves its second "/"
    } else if (in == "/.") {
      output += '/';
      break;
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      DropLastSegment(output);
    } else if (in == "/..") {
      DropLastSegment(output);
      output += '/';
      break;
    } else if (in == "." || in == "..") {
      break;
    } else {
      const std::size_t end = in.find('/', 1);
      const std::size_t length =
          end == std::string_view::npos ? in.size() : end;
      output.append(in.substr(0, length));
      in.remove_prefix(length);
    }
  }
  return output;
}

std::string ResolveReference(std::string_view base_text,
                             std::string_view reference) {
  const UrlParts base = SplitUrl(base_text);
  const UrlParts ref = SplitUrl(reference);
  UrlParts target;
  if (ref.scheme) {
    target = ref;
    target.path = RemoveDotSegments(ref.path);
  } else {
    target.scheme = base.scheme;
    if (ref.authority) {
      target.authority = ref.authority;
      target.path = RemoveDotSegments(ref.path);
      target.query = ref.query;
    } else {
      target.authority = base.authority;
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query ? ref.query : base.query;
      } else if (ref.path.starts_with('/')) {
        target.path = RemoveDotSegments(ref.path);
        target.query = ref.query;
      } else {
        target.path = RemoveDotSegments(MergePaths(base, ref.path));
        target.query = ref.query;
      }
    }
    target.fragment = ref.fragment;
  }
  if (!target.fragment) target.fragment = base.fragment;
  return JoinUrl(target);
}

AuthorityParts SplitAuthority(std::string_view authority) {
  AuthorityParts parts;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = authority.size();
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    host_end = close == std::string_view::npos ? authority.size() : close + 1;
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) host_end = colon;
  }
  parts.host = authority.substr(0, host_end);
  if (host_end < authority.size() && authority[host_end] == ':') {
    parts.port = authority.substr(host_end + 1);
  }
  return parts;
}

UserinfoParts SplitUserinfo(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {userinfo, std::nullopt};
  return {userinfo.substr(0, colon), userinfo.substr(colon + 1)};
}

std::string RedactUrl(std::string_view url) {
  const UrlParts parts = SplitUrl(url);
  if (!parts.authority) return std::string(url);
  const AuthorityParts authority = SplitAuthority(*parts.authority);
  if (!authority.userinfo) return std::string(url);
  const UserinfoParts userinfo = SplitUserinfo(*authority.userinfo);
  if (!userinfo.password) return std::string(url);
  // The authority is the first "//" in the URL, right after the scheme.
  const std::size_t start = url.find("//") + 2 + userinfo.user.size() + 1;
  const std::size_t length = userinfo.password->size();
  std::string redacted(url);
  redacted.replace(start, length, "***");
  return redacted;
}

std::string EncodeUnsafeBytes(std::string_view url) {
  const UrlParts parts = SplitUrl(url);
  std::string encoded;
  if (parts.scheme) encoded += *parts.scheme + ":";
  if (parts.authority) encoded += "//" + *parts.authority;
  AppendPercentEncoded(encoded, parts.path, kRequestLineSafe);
  if (parts.query) {
    encoded += '?';
    AppendPercentEncoded(encoded, *parts.query, kRequestLineSafe);
  }
  if (parts.fragment) {
    encoded += '#';
    AppendPercentEncoded(encoded, *parts.fragment, kRequestLineSafe);
  }
  return encoded;
}

}  // namespace querycore
