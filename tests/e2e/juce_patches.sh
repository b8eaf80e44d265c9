#!/usr/bin/env bash
# The configure step that builds JUCE from a patched copy (cmake/PatchedJuce.cmake), in scratch build
# trees of the application alone: every patch in cmake/juce-patches is applied to the copy, configuring
# again leaves the copy untouched (so make and ccache keep their work), and a patch that does not
# apply stops the configure with its name.
set -euo pipefail
source_dir="${QUORVEL_SOURCE_DIR:?QUORVEL_SOURCE_DIR must name the source tree}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

configure() {
    cmake -S "$source_dir" -B "$1" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_PLUGINS=OFF "${@:2}" >"$1.log" 2>&1
}

configure "$work/good" || fail "configure failed: $(tail -n 20 "$work/good.log")"
copy="$work/good/juce/modules"
patches=("$source_dir"/cmake/juce-patches/*.patch)
for p in "${patches[@]}"; do
    # Applied exactly: the patch can be taken back out of the copy.
    patch -d "$copy" -p1 -R --dry-run --batch -s -i "$p" >/dev/null \
        || fail "$(basename "$p") is not applied in the copy"
done

copy_times() { find "$work/good/juce" -type f -printf '%p %T@\n' | sort | md5sum; }
times_before=$(copy_times)
sleep 1
configure "$work/good" || fail "configure again failed"
[[ $(copy_times) == "$times_before" ]] || fail "configuring again touched the copy"

mkdir "$work/broken"
cp "${patches[@]}" "$work/broken/"
sed -e '0,/^ .*[a-z]/s/^ \(.*[a-z]\)/ \1 changed upstream/' "${patches[0]}" >"$work/broken/$(basename "${patches[0]}")"
if configure "$work/bad" -DQUORVEL_JUCE_PATCHES_DIR="$work/broken"; then
    fail "a patch that does not apply did not stop the configure"
fi
grep -q "The JUCE patch" "$work/bad.log" && grep -q "broken/$(basename "${patches[0]}")" "$work/bad.log" \
    || fail "the configure did not name the patch that failed: $(tail -n 20 "$work/bad.log")"
[[ ! -e "$work/bad/juce/patched.txt" ]] || fail "a failed patch left a copy marked as patched"
echo "PASS: ${#patches[@]} patches applied; configuring again kept the copy; a stale patch stops the configure"
