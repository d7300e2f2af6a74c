#!/usr/bin/env bash
# Builds the Debian package of ipdns-lookup and ipdns from this checkout (as it is, committed
# or not) and checks it with lintian, failing on any error. It lands in build-deb/ as
# ipdns-lookup_VERSION_ARCH.deb (PACKAGE_DIR names another folder). Installs the Debian
# packages it needs first. The test suite is not run here: ./scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh scripts/packages-deb.txt

out="${PACKAGE_DIR:-$PWD/build-deb}"
stage="$out/source"
rm -rf "$out"
mkdir -p "$stage"
# dpkg-buildpackage writes the package beside the source tree it builds: a copy of the
# checkout in $out, without build folders, keeps the package and its by-products there.
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - |
  tar -xf - -C "$stage"

(
  cd "$stage"
  DEB_BUILD_OPTIONS="nocheck parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage --build=binary --no-sign
)
rm -rf "$stage"

status=0
lintian --fail-on error "$out"/*.changes || status=$?
if [ "$status" -ne 0 ]; then
  echo "package.sh: lintian reports errors (above)" >&2
  exit 1
fi
echo "package.sh: built $(ls "$out"/ipdns-lookup_*.deb)"
