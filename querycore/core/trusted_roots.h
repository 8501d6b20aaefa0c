// Where the trusted roots come from: the standard OpenSSL variables, then
// libcurl's built-in places, or, in the portable build, the places where
// the Linux distributions keep their CA bundle and hashed directory.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace querycore {

/// The trusted roots' files; each one left empty keeps libcurl's default.
struct TrustedRoots {
  std::string ca_file;  ///< SSL_CERT_FILE; "" keeps the built-in bundle
  std::string ca_dir;   ///< SSL_CERT_DIR; "" keeps the built-in directory
};

/// The CA bundles of the major distributions, in the order they are tried.
inline constexpr std::array<std::string_view, 7> kDistributionBundles = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL, CentOS
    "/etc/ssl/ca-bundle.pem",              // openSUSE before 15
    "/etc/pki/tls/cacert.pem",             // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
    "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE
    "/etc/ssl/cert.pem",  // Alpine, Void, the BSDs' layout
};

/// The distributions' hashed certificate directories, in the order they
/// are tried.
inline constexpr std::array<std::string_view, 3> kDistributionDirectories = {
    "/etc/ssl/certs",                    // Debian, Ubuntu, Alpine, Arch
    "/var/lib/ca-certificates/openssl",  // openSUSE
    "/etc/pki/tls/certs",                // Fedora, RHEL (hashed by hand)
};

/// What the search for the roots sees of the file system.
class RootsDisk {
 public:
  virtual ~RootsDisk() = default;
  /// Whether `path` names a regular file (through symbolic links).
  [[nodiscard]] virtual bool IsFile(const std::string& path) const = 0;
  /// Whether `path` is a directory holding at least one name of OpenSSL's
  /// hashed form ("<8 lower-case hex digits>.<n>").
  [[nodiscard]] virtual bool IsHashedDirectory(
      const std::string& path) const = 0;
};

/// The real file system.
class SystemRootsDisk : public RootsDisk {
 public:
  [[nodiscard]] bool IsFile(const std::string& path) const override;
  [[nodiscard]] bool IsHashedDirectory(const std::string& path) const override;
};

/// Whether `name` has the form of OpenSSL's hashed certificate names:
/// "<8 lower-case hex digits>.<n>".
bool IsHashedCertificateName(std::string_view name);

/// The roots a portable build trusts: each of `given`'s settings that is
/// set stays; one left empty takes the first of the distributions' places
/// of its kind that `disk` shows, and stays empty when there is none. With
/// neither given, a hashed directory found is used alone: it holds the
/// same roots as the bundle, and OpenSSL reads from it only the issuers a
/// chain needs, where the whole bundle would be parsed.
TrustedRoots FindDistributionRoots(const TrustedRoots& given,
                                   const RootsDisk& disk);

}  // namespace querycore
