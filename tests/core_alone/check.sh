#!/usr/bin/env bash
# Builds the exchange's core alone (tests/core_alone) in a scratch folder and
# runs its unit tests, then checks that nothing of libcurl, OpenSSL or zlib
# took part: no cache entry of theirs, and neither the library nor the test
# program linked with them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="${CXX:-c++}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure | tail -n 3
status=0
if grep -Ei '^(CURL|OPENSSL|ZLIB)_' "$build/CMakeCache.txt"; then
  echo "core-alone: the configure looked for a library the core must not use" >&2
  status=1
fi
if ninja -C "$build" -t commands | grep -Ei -- '-l(curl|ssl|crypto|z)\b|lib(curl|ssl|crypto|z)\.(so|a)'; then
  echo "core-alone: a library the core must not use is linked" >&2
  status=1
fi
test_binary=$(find "$build" -name querycore_core_test -type f -perm -u+x | head -n 1)
if ldd "$test_binary" | grep -Ei 'lib(curl|ssl|crypto|z)\.so'; then
  echo "core-alone: the core's tests load a library the core must not use" >&2
  status=1
fi
exit "$status"
