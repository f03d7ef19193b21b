#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the tree: the program, the module its
# web processes load, the desktop entry naming it, the icons and the metainfo, with the
# freedesktop validators where they are installed. Usage: scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
need() { if [ ! -e "$prefix/$1" ]; then echo "missing: $1"; status=1; fi; }
need bin/melodrift
need lib/melodrift/web-extensions/libmelodrift-web.so
need share/applications/melodrift.desktop
need share/metainfo/com.quillstonelabs.melodrift.metainfo.xml
need share/icons/hicolor/scalable/apps/melodrift.svg
for size in 16 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/melodrift.png
  need "$png"
  if [ -e "$prefix/$png" ] && ! file "$prefix/$png" | grep -q "PNG image data, $size x $size,"; then
    echo "not a $size px PNG: $png"; status=1
  fi
done
[ -x "$prefix/bin/melodrift" ] || { echo "bin/melodrift is not executable"; status=1; }
if ! grep -qx "Exec=$prefix/bin/melodrift %F" "$prefix/share/applications/melodrift.desktop"; then
  echo "the entry does not start $prefix/bin/melodrift"; status=1
fi

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/melodrift.desktop" || status=1
else
  echo "desktop-file-validate not installed: entry not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/com.quillstonelabs.melodrift.metainfo.xml" || status=1
else
  echo "appstreamcli not installed: metainfo not validated"
fi
exit $status
