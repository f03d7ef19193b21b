#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (CTest), the page's logic
# (Vitest), the page's views (WebKitGTK under Xvfb, then Chromium) and the real program end
# to end under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1

failed=()
run() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

run "C++ tests" ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
run "fuzz (parsers, ASan+UBSan)" bash scripts/fuzz.sh
run "page logic" bash -c 'cd ui && npx vitest run'
if compgen -G "ui/tests/*.mjs" >/dev/null; then
  # WebKitGTK is the engine the program ships in; Chromium stays as a second engine.
  run "page views (WebKitGTK)" xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c 'cd ui && ok=0; for f in tests/*.mjs; do echo "--- $f"; PAGE_ENGINE=webkit node "$f" || ok=1; done; exit $ok'
  run "page views (Chromium)" \
    bash -c 'cd ui && ok=0; for f in tests/*.mjs; do echo "--- $f"; PAGE_ENGINE=chromium node "$f" || ok=1; done; exit $ok'
fi
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  run "end to end" xvfb-run -a -s "-screen 0 1280x1024x24" node tests/e2e/run.mjs
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
