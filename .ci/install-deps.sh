#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when missing.
# Required packages fail the run; optional ones (tools a few tests use) only
# warn, and the tests that need them skip.
set -euo pipefail

required=(cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev zlib1g-dev libxml2-dev libxmlsec1-dev pkg-config openssl gzip binutils)
optional=()
# Further optional tools are listed one per line in .ci/optional-packages.
if [ -f "$(dirname "$0")/optional-packages" ]; then
  while read -r p; do [ -n "$p" ] && [ "${p#\#}" = "$p" ] && optional+=("$p"); done \
    < "$(dirname "$0")/optional-packages"
fi

missing() { for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
updated=0
apt_install() {
  if [ "$updated" -eq 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
    updated=1
  fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

mapfile -t need < <(missing "${required[@]}")
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing required packages: ${need[*]}"
  apt_install "${need[@]}"
fi
if [ "${#optional[@]}" -gt 0 ]; then
  mapfile -t want < <(missing "${optional[@]}")
  for p in "${want[@]}"; do
    echo "installing optional package: $p"
    apt_install "$p" || echo "WARNING: optional package $p could not be installed; tests needing it skip" >&2
  done
fi
