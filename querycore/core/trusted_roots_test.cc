#include "trusted_roots.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace querycore {
namespace {

// A file system that holds only the files and hashed directories it is
// given.
class LaidOutDisk : public RootsDisk {
 public:
  LaidOutDisk(std::set<std::string> files, std::set<std::string> hashed)
      : files_(std::move(files)), hashed_(std::move(hashed)) {}
  [[nodiscard]] bool IsFile(const std::string& path) const override {
    return files_.count(path) != 0;
  }
  [[nodiscard]] bool IsHashedDirectory(const std::string& path) const override {
    return hashed_.count(path) != 0;
  }

 private:
  std::set<std::string> files_;
  std::set<std::string> hashed_;
};

struct LayoutCase {
  const char* what;
  std::set<std::string> files;
  std::set<std::string> hashed;
  TrustedRoots given;
  TrustedRoots trusted;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class FindsTheDistributionRoots : public testing::TestWithParam<LayoutCase> {};

TEST_P(FindsTheDistributionRoots, FirstOfEachKind) {
  const LayoutCase& c = GetParam();
  const TrustedRoots found =
      FindDistributionRoots(c.given, LaidOutDisk(c.files, c.hashed));
  EXPECT_EQ(found.ca_file, c.trusted.ca_file);
  EXPECT_EQ(found.ca_dir, c.trusted.ca_dir);
}

const char* const kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";
const char* const kFedoraBundle = "/etc/pki/tls/certs/ca-bundle.crt";
const char* const kRhelBundle =
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
const char* const kSuseBundle = "/var/lib/ca-certificates/ca-bundle.pem";
const char* const kAlpineBundle = "/etc/ssl/cert.pem";

INSTANTIATE_TEST_SUITE_P(
    Table, FindsTheDistributionRoots,
    testing::Values(
        // Debian's hashed directory holds the bundle's roots: it is used alone.
        LayoutCase{"debian",
                   {kDebianBundle},
                   {"/etc/ssl/certs"},
                   {},
                   {"", "/etc/ssl/certs"}},
        LayoutCase{
            "debian-bundle-only", {kDebianBundle}, {}, {}, {kDebianBundle, ""}},
        LayoutCase{"fedora",
                   {kFedoraBundle, kRhelBundle},
                   {},
                   {},
                   {kFedoraBundle, ""}},
        LayoutCase{
            "rhel-extracted-only", {kRhelBundle}, {}, {}, {kRhelBundle, ""}},
        LayoutCase{"opensuse",
                   {kSuseBundle},
                   {"/var/lib/ca-certificates/openssl"},
                   {},
                   {"", "/var/lib/ca-certificates/openssl"}},
        LayoutCase{
            "opensuse-bundle-only", {kSuseBundle}, {}, {}, {kSuseBundle, ""}},
        LayoutCase{
            "alpine-bundle-only", {kAlpineBundle}, {}, {}, {kAlpineBundle, ""}},
        // Of two bundles, the one earlier in the list wins, whatever else
        // exists.
        LayoutCase{"debian-before-alpine",
                   {kAlpineBundle, kDebianBundle},
                   {},
                   {},
                   {kDebianBundle, ""}},
        LayoutCase{"no-roots", {}, {}, {}, {"", ""}},
        // A place that is no file (a directory, say) is not a bundle.
        LayoutCase{"unknown-places-only",
                   {"/etc/ssl/certs/other.crt"},
                   {"/usr/share/certs"},
                   {},
                   {"", ""}},
        // What the variables name stays; only the other kind is searched.
        LayoutCase{"file-given",
                   {kFedoraBundle},
                   {"/etc/ssl/certs"},
                   {"/given.pem", ""},
                   {"/given.pem", "/etc/ssl/certs"}},
        LayoutCase{"directory-given",
                   {kFedoraBundle},
                   {"/etc/ssl/certs"},
                   {"", "/given"},
                   {kFedoraBundle, "/given"}},
        LayoutCase{"directory-given-no-bundle",
                   {},
                   {},
                   {"", "/given"},
                   {"", "/given"}},
        LayoutCase{"both-given",
                   {kDebianBundle},
                   {"/etc/ssl/certs"},
                   {"/f.pem", "/d"},
                   {"/f.pem", "/d"}}));

TEST(IsHashedCertificateName, OpenSslsFormOnly) {
  for (const char* name : {"9d66eef0.0", "0000aaaa.12", "5ad8a5d6.1"}) {
    EXPECT_TRUE(IsHashedCertificateName(name)) << name;
  }
  for (const char* name :
       {"9D66EEF0.0", "9d66eef.0", "9d66eef0.", "9d66eef00", "9d66eef0.x",
        "ca-certificates.crt", "9d66eef0.0.pem", ""}) {
    EXPECT_FALSE(IsHashedCertificateName(name)) << name;
  }
}

}  // namespace
}  // namespace querycore
