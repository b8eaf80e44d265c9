#!/usr/bin/env bash
# The Windows zip and installer. The zip holds this build's program, renderer and VST3 plug-in, the
# factory sounds' state files and VST3 presets as the Linux build wrote them, and LICENSE.txt and a
# README.txt, both with CRLF line ends. The installer, and the uninstaller it writes, are 64-bit
# installers with version blocks. Under Wine, on a private prefix made for this test: a silent install
# (/S) puts the files (the factory sounds among them), the Start-menu shortcut and the uninstall entry
# (name, version, publisher) in place; the installed program shows its window and quits cleanly; a
# silent uninstall removes the files, the shortcut and the entry again.
# Skipped (77) when scripts/package has not made them, except in CI, where they must be there.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
name="QUORVEL-$QV_VERSION-windows-x64"
zip="$QV_DIST_DIR/$name.zip"
setup="$QV_DIST_DIR/$name-setup.exe"
qv_need_artefact "$zip"
qv_need_artefact "$setup"

built_program="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/Standalone/QUORVEL.exe"
built_renderer="$QV_WINDOWS_BUILD/quorvel-render.exe"
built_sound_command="$QV_WINDOWS_BUILD/quorvel-sound.exe"
built_plugin="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/VST3/QUORVEL.vst3/Contents/x86_64-win/QUORVEL.vst3"

# The factory sounds the Linux build wrote, as the zip and the installer carry them beside the program.
built_sounds=()
for file in "$QV_BUILD_DIR/factory-sounds/state/"*.quorvel "$QV_BUILD_DIR/factory-sounds/vst3/"*.vstpreset; do
    member="Factory sounds/$(basename "$file")"
    [[ "$file" == *.vstpreset ]] && member="Factory sounds/VST3 presets/$(basename "$file")"
    built_sounds+=("$member=$file")
done

/usr/bin/python3 - "$zip" "$name" "$QV_VERSION" "$QV_SOURCE_DIR/LICENSE" \
    "QUORVEL.exe=$built_program" "quorvel-render.exe=$built_renderer" "quorvel-sound.exe=$built_sound_command" \
    "QUORVEL.vst3/Contents/x86_64-win/QUORVEL.vst3=$built_plugin" "${built_sounds[@]}" <<'PY' || qv_fail "the zip is not what it should be"
import sys, zipfile
zip_path, name, version, license_path, *pairs = sys.argv[1:]
built_files = dict(pair.split("=", 1) for pair in pairs)
problems = []
with zipfile.ZipFile(zip_path) as z:
    files = sorted(n for n in z.namelist() if not n.endswith("/"))
    wanted = sorted(f"{name}/{f}" for f in [*built_files, "LICENSE.txt", "README.txt"])
    if files != wanted:
        problems.append(f"holds {files}, wanted {wanted}")
    else:
        for member, built in built_files.items():
            if z.read(f"{name}/{member}") != open(built, "rb").read():
                problems.append(f"{member} is not this build's {built}")
        for text in ("LICENSE.txt", "README.txt"):
            data = z.read(f"{name}/{text}")
            if data.count(b"\n") < 2 or data.count(b"\r\n") != data.count(b"\n") or data.count(b"\r") != data.count(b"\n"):
                problems.append(f"{text} does not end every line with CRLF")
        if z.read(f"{name}/LICENSE.txt").replace(b"\r\n", b"\n") != open(license_path, "rb").read():
            problems.append("LICENSE.txt is not the project's LICENSE")
        if f"QUORVEL {version} " not in z.read(f"{name}/README.txt").decode():
            problems.append(f"README.txt does not name version {version}")
for problem in problems:
    print(f"FAIL: {zip_path}: {problem}")
sys.exit(1 if problems else 0)
PY
/usr/bin/python3 "$here/windows_pe.py" installer "$setup" "$QV_SOURCE_DIR/VERSION" || qv_fail "$setup is not what it should be"

qv_start_display
qv_use_wine_prefix "$qv_tmp/wine-prefix"
# Wine would turn the Start-menu shortcut into a menu entry on this machine's desktop.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
drive="$WINEPREFIX/drive_c"
program_dir="$drive/Program Files/QUORVEL"
plugin_bundle="$drive/Program Files/Common Files/VST3/QUORVEL.vst3"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/QUORVEL.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QUORVEL'

# Runs a Windows installer or uninstaller and waits until every process it started has ended (an
# uninstaller runs on from a copy of itself).
run_until_done() {
    timeout 180 wine "$@" >"$qv_tmp/wine.log" 2>&1 || qv_fail "wine $* failed: $(cat "$qv_tmp/wine.log")"
    timeout 120 wineserver -w || qv_fail "wine $*: its processes did not end"
}
uninstall_value() {
    wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# Another maker's plug-in, which the uninstaller must leave where it is.
other_plugin="$drive/Program Files/Common Files/VST3/Other.vst3/Contents/x86_64-win/Other.vst3"
mkdir -p "$(dirname "$other_plugin")"
echo "not ours" >"$other_plugin"

run_until_done "$setup" /S
for file in "$program_dir/QUORVEL.exe" "$program_dir/quorvel-render.exe" "$program_dir/uninstall.exe" \
            "$program_dir/README.txt" "$program_dir/LICENSE.txt" "$program_dir/quorvel.ico" \
            "$plugin_bundle/Contents/x86_64-win/QUORVEL.vst3" "$shortcut"; do
    [[ -f "$file" ]] || qv_fail "the silent install put no ${file#"$drive"/}"
done
for pair in "$program_dir/QUORVEL.exe=$built_program" "$program_dir/quorvel-render.exe=$built_renderer" \
            "$program_dir/quorvel-sound.exe=$built_sound_command" \
            "$plugin_bundle/Contents/x86_64-win/QUORVEL.vst3=$built_plugin" "${built_sounds[@]/#/$program_dir/}"; do
    cmp -s "${pair%%=*}" "${pair#*=}" || qv_fail "the installed ${pair%%=*} is not this build's"
done
# The shortcut names the installed program (a shell link holds its target path in UTF-16, or in ANSI).
target='C:\Program Files\QUORVEL\QUORVEL.exe'
utf16_target=$(printf '%s' "$target" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
od -An -tx1 "$shortcut" | tr -d ' \n' | grep -q "$utf16_target" || grep -qaF "$target" "$shortcut" \
    || qv_fail "the Start-menu shortcut does not start $target"
for pair in DisplayName=QUORVEL "DisplayVersion=$QV_VERSION" Publisher=QUORVEL \
            'UninstallString="C:\Program Files\QUORVEL\uninstall.exe"' \
            'QuietUninstallString="C:\Program Files\QUORVEL\uninstall.exe" /S'; do
    value=$(uninstall_value "${pair%%=*}")
    [[ "$value" == "${pair#*=}" ]] || qv_fail "uninstall entry ${pair%%=*} is '$value', wanted '${pair#*=}'"
done
/usr/bin/python3 "$here/windows_pe.py" installer "$program_dir/uninstall.exe" "$QV_SOURCE_DIR/VERSION" \
    || qv_fail "the uninstaller is not what it should be"

qv_check_wine_window "$program_dir/QUORVEL.exe" windows-installed

run_until_done "$program_dir/uninstall.exe" /S
for path in "$program_dir" "$plugin_bundle" "$shortcut"; do
    [[ ! -e "$path" ]] || qv_fail "the silent uninstall left ${path#"$drive"/}: $(find "$path" | head)"
done
[[ -f "$other_plugin" ]] || qv_fail "the silent uninstall removed another plug-in from the common VST3 folder"
wine reg query "$uninstall_key" >/dev/null 2>&1 && qv_fail "the silent uninstall left the entry $uninstall_key"
echo "package_windows: ok ($(du -h "$setup" | cut -f1) installer, $(du -h "$zip" | cut -f1) zip)"
