#!/usr/bin/env bash
# Builds everything and runs every suite, in order: the native build and ctest; the page's
# type check, Vitest and build; the browser tests in Chromium; the desktop tests in the
# real window under Xvfb. Every suite runs and prints its own summary; any failure makes
# the script exit non-zero.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
set +e
ardel_install_apt "${ARDEL_APT_PACKAGES[@]}" "${ARDEL_TEST_APT_PACKAGES[@]}" || exit 1
ardel_install_node || exit 1

export CI="${CI:-}"
JOBS="$(nproc)"
failed=()
step() { echo; echo "==> $*"; }
run_suite() {
  local name="$1"
  shift
  if ! "$@"; then
    failed+=("$name")
  fi
}

step "Building the page (the native build embeds it)"
npx vite build --logLevel warn || { echo "the page does not build"; exit 1; }

step "Native build (test build: test hooks on) and release build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARDEL_TEST_HOOKS=ON -DARDEL_BUILD_TESTS=ON >/dev/null \
  && ninja -C build/test || { echo "the native test build fails"; exit 1; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null \
  && ninja -C build/release ardel || { echo "the release build fails"; exit 1; }

step "Native tests (ctest)"
run_suite ctest ctest --test-dir build/test --output-on-failure -j "$JOBS" --timeout 300

step "Page: type check"
run_suite typecheck npx tsc --noEmit -p tsconfig.json

step "Page: unit tests (Vitest)"
export ARDEL_SQL_HOST="$PWD/build/test/tests/hosts/sql_host/ardel-sql-host"
run_suite vitest npx vitest run

step "Browser tests (Chromium)"
mkdir -p test-results
run_suite browser npx vitest run -c e2e/vitest.browser.config.ts

step "Desktop tests (the real window under Xvfb)"
run_suite desktop env GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1600x1000x24" \
  npx vitest run -c e2e/vitest.desktop.config.ts

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
