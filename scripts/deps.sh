#!/usr/bin/env bash
# Installs what the build and the tests need and is not on this machine yet: Debian
# packages with apt, the page's packages with npm. Sourced by run.sh and test.sh.
set -euo pipefail

ARDEL_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev
  libssl-dev libbrotli-dev libvulkan-dev
  fonts-texgyre xvfb xauth
)
ARDEL_TEST_APT_PACKAGES=(
  libgtest-dev libgmock-dev libcpp-httplib-dev chromium webkit2gtk-driver sqlite3 x11-utils minisign
  epubcheck libreoffice-writer-nogui fonts-liberation poppler-utils unzip libxml2-utils xdotool
)

ardel_install_apt() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "==> Installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

ardel_install_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ardel_install_apt nodejs npm
  fi
  # Reinstall when the lock file changed since the last install.
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "==> Installing the page's packages (npm ci)"
    npm ci --no-audit --no-fund
  fi
}
