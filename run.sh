#!/usr/bin/env bash
# Builds ardel (the shipped build) and starts it; under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ardel_install_apt "${ARDEL_APT_PACKAGES[@]}"
ardel_install_node

echo "==> Building the page"
npx vite build --logLevel warn
echo "==> Building the application"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release ardel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "==> No display: starting under Xvfb"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/release/ardel "$@"
fi
exec ./build/release/ardel "$@"
