#!/usr/bin/env bash
# The Windows renderer (quorvel-render.exe, built by scripts/build-windows): its PE facts; under Wine
# the same checks as the Linux tool's (render.sh: the error table and the good inputs); then the same
# files rendered with the same settings by both, and how far the Windows output departs from the
# Linux one, reported and not judged: Windows' maths library is not glibc's.
# Skipped (77) when it was not built, except in CI, where it must be.
source "$(dirname "$0")/lib.sh"
exe="$QV_WINDOWS_BUILD/quorvel-render.exe"

qv_check_windows_file renderer "$exe"
[[ -x "$QV_BUILD_DIR/quorvel-render" ]] || qv_fail "no Linux renderer in $QV_BUILD_DIR"

unset DISPLAY
qv_use_wine_prefix
QUORVEL_RENDERER="$exe" QUORVEL_RENDERER_LAUNCHER=wine bash "$(dirname "$0")/render.sh" \
    || qv_fail "the Windows renderer under Wine failed the renderer's checks"

echo "Windows output against Linux output, same files and settings:"
cd "$qv_tmp"
qv_compare_renderers Windows report wine "$exe"
echo "windows_render: ok"
