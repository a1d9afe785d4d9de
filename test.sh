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

step "Native builds: the test build (test hooks on), the same under ASan/UBSan, the release build"
configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }
configure build/test -DCMAKE_BUILD_TYPE=Debug -DARDEL_TEST_HOOKS=ON -DARDEL_BUILD_TESTS=ON \
  && ninja -C build/test || { echo "the native test build fails"; exit 1; }
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DARDEL_TEST_HOOKS=ON -DARDEL_BUILD_TESTS=ON -DARDEL_SANITIZE=ON \
  && ninja -C build/asan || { echo "the sanitizer build fails"; exit 1; }
configure build/release -DCMAKE_BUILD_TYPE=Release \
  && ninja -C build/release ardel || { echo "the release build fails"; exit 1; }

step "Native tests (ctest, under AddressSanitizer and UndefinedBehaviorSanitizer)"
run_suite ctest env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" --timeout 300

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
