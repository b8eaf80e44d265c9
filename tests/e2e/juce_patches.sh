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

copy_times() { find "$copy" -type f -printf '%P %T@\n' | sort; }
times_before=$(copy_times)
sleep 1
configure "$work/good" || fail "configure again failed"
[[ $(copy_times) == "$times_before" ]] || fail "configuring again touched the copy"

# A patch whose comment changes changes no file; leaving a patch out replaces only the files it
# changed, so that make rebuilds only what uses them.
mkdir "$work/edited" "$work/fewer"
cp "${patches[@]}" "$work/edited/"
cp "${patches[@]}" "$work/fewer/"
left_out="$work/fewer/03-vst3-mapping-by-reference.patch"
[[ -f "$left_out" ]] || fail "no patch 03 to leave out"
changed_by_it=$(grep '^+++ b/' "$left_out" | cut -c7- | tr -d '\r')
rm "$left_out"
echo "Edited." >>"$work/edited/$(basename "${patches[0]}")"
sed -i '1s/^/A longer comment. /' "$work/edited/$(basename "${patches[0]}")"
configure "$work/good" -DQUORVEL_JUCE_PATCHES_DIR="$work/edited" || fail "configure with an edited comment failed"
[[ $(copy_times) == "$times_before" ]] || fail "a patch's comment changed the copy"
configure "$work/good" -DQUORVEL_JUCE_PATCHES_DIR="$work/fewer" || fail "configure without patch 03 failed"
replaced=$( (diff <(echo "$times_before") <(copy_times) || true) | sed -n 's/^> \([^ ]*\) .*/\1/p')
[[ "$replaced" == "$changed_by_it" ]] || fail "leaving patch 03 out replaced \"$replaced\", not \"$changed_by_it\""

mkdir "$work/broken"
cp "${patches[@]}" "$work/broken/"
sed -e '0,/^ .*[a-z]/s/^ \(.*[a-z]\)/ \1 changed upstream/' "${patches[0]}" >"$work/broken/$(basename "${patches[0]}")"
if configure "$work/bad" -DQUORVEL_JUCE_PATCHES_DIR="$work/broken"; then
    fail "a patch that does not apply did not stop the configure"
fi
grep -q "The JUCE patch" "$work/bad.log" && grep -q "broken/$(basename "${patches[0]}")" "$work/bad.log" \
    || fail "the configure did not name the patch that failed: $(tail -n 20 "$work/bad.log")"
[[ ! -e "$work/bad/juce/patched.txt" ]] || fail "a failed patch left a copy marked as patched"
echo "PASS: ${#patches[@]} patches applied; configuring again kept the copy and replaced only changed files; a stale patch stops the configure"
