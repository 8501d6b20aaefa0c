#include "trusted_roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include "char_classes.h"

namespace querycore {

bool IsHashedCertificateName(std::string_view name) {
  constexpr std::size_t kHashDigits = 8;
  return name.size() > kHashDigits + 1 && name[kHashDigits] == '.' &&
         kLowerHexDigitSet.ContainsAll(name.substr(0, kHashDigits)) &&
         kAsciiDigits.ContainsAll(name.substr(kHashDigits + 1));
}

bool SystemRootsDisk::IsFile(const std::string& path) const {
  struct stat status = {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool SystemRootsDisk::IsHashedDirectory(const std::string& path) const {
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsHashedCertificateName(entry->d_name)) {
      hashed = true;
      break;
    }
  }
  ::closedir(listing);
  return hashed;
}

TrustedRoots FindDistributionRoots(const TrustedRoots& given,
                                   const RootsDisk& disk) {
  TrustedRoots found = given;
  if (found.ca_dir.empty()) {
    for (const std::string_view place : kDistributionDirectories) {
      if (disk.IsHashedDirectory(std::string(place))) {
        found.ca_dir = place;
        break;
      }
    }
  }
  const bool directory_alone =
      given.ca_file.empty() && given.ca_dir.empty() && !found.ca_dir.empty();
  if (found.ca_file.empty() && !directory_alone) {
    for (const std::string_view place : kDistributionBundles) {
      if (disk.IsFile(std::string(place))) {
        found.ca_file = place;
        break;
      }
    }
  }
  return found;
}

}  // namespace querycore
