#include "library_environment.h"

#include <cstdlib>

namespace querycore {

void RemoveLibraryHookVariables() {
  for (const char* name : kLibraryHookVariables) ::unsetenv(name);
}

}  // namespace querycore
