#!/usr/bin/env bash
# quorvel-render given paths that are not plain files, as a careful and a hostile user would: FIFOs,
# devices, symbolic links, write-protected files, interrupts. Nothing may hang, read without bound or
# replace what the path stood for. The permission cases run as a user other than root (nobody,
# through setpriv) when the test runs as root; they are skipped, and said so, when none can be used.
# Every run is bounded in time and memory, so an old renderer that hangs or reads /dev/zero fails.
source "$(dirname "$0")/lib.sh"
set +e

renderer="$QV_BUILD_DIR/quorvel-render"
[[ -x "$renderer" ]] || qv_fail "missing $renderer"
qv_no_display

work="$qv_tmp/work"
mkdir -p "$work" "$qv_tmp/tmp" && chmod 755 "$qv_tmp" "$work" && chmod 1777 "$qv_tmp/tmp"
# A private temporary folder, where the bytes for a FIFO or device wait.
export TMPDIR="$qv_tmp/tmp"
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the renderer for at most 20 s within 1.5 GB; the status is 124 on a timeout.
render() { (ulimit -v 1500000; timeout -s KILL 20 "$renderer" --quiet "$@"); }

# A second of stereo 16-bit audio, a long mono input for the interrupts, and a valid state.
qv_silent_wav in.wav 2 48000 48000
qv_silent_wav long.wav 1 $((8000 * 3600)) 8000
"$renderer" --quiet in.wav reference.wav --mix 0.4 --save-state good.state || qv_fail "a plain render failed"
printf '0 mix 0.4\n' >good-events.txt

no_temporary_files() { ! compgen -G "$1/.*.quorvel-tmp" >/dev/null && [[ -z $(ls -A "$TMPDIR") ]]; }

#==================================================================================================
# Inputs: refused at once, or read within their cap; pipes still work.
mkfifo in.fifo
# WHAT  STATUS  MESSAGE  ARGS...
input_case() {
    local what=$1 status=$2 fragment=$3
    shift 3
    rm -f out.wav
    render "$@" 2>err.txt
    local got=$?
    [[ $got -eq $status ]] || { fail "$what: status $got, expected $status: $(head -c 300 err.txt)"; return; }
    [[ -z $fragment ]] || grep -qF -- "$fragment" err.txt || fail "$what: no '$fragment' in: $(cat err.txt)"
}
input_case "IN.wav a FIFO without a writer" 1 "in.fifo: is a FIFO, not a WAV file" in.fifo out.wav
input_case "IN.wav a device" 1 "/dev/zero: is a device, not a WAV file" /dev/zero out.wav
input_case "--state /dev/zero" 1 "/dev/zero: larger than 1048585 bytes" in.wav out.wav --state /dev/zero
input_case "--events /dev/zero" 1 "/dev/zero: larger than 64 MB" in.wav out.wav --events /dev/zero
input_case "--state from a pipe" 0 "" in.wav out.wav --state <(cat good.state)
input_case "--events from a pipe" 0 "" in.wav out.wav --events <(cat good-events.txt)
input_case "IN.wav as /dev/stdin from a file" 0 "" /dev/stdin out.wav <in.wav
long_name=$(printf 'n%.0s' $(seq 1 300)).wav
input_case "a name too long for the folder" 1 "wav: cannot be written: File name too long" in.wav "$long_name"

#==================================================================================================
# Interrupts: the first one ends the run wherever it is, the output path is left as it was.
# WHAT  SIGNAL  STATUS  SECONDS  ARGS...
interrupt_case() {
    local what=$1 signal=$2 status=$3 wait_for=$4
    shift 4
    echo "old output" >kept.wav
    # As from a terminal: a background job of a script ignores SIGINT and SIGQUIT.
    (ulimit -v 1500000; exec env --default-signal=INT,QUIT "$renderer" --quiet "$@") 2>err.txt &
    local pid=$! i
    sleep "$wait_for"
    kill -s "$signal" "$pid"
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        fail "$what: still running 5 s after the first $signal"
        return
    fi
    wait "$pid"
    local got=$?
    [[ $got -eq $status ]] || fail "$what: status $got, expected $status: $(cat err.txt)"
    [[ $(cat kept.wav) == "old output" ]] || fail "$what: the output path was changed"
    no_temporary_files . || fail "$what: a temporary file was left: $(ls)"
}
interrupt_case "SIGINT while --state waits for a FIFO" INT 130 1 in.wav kept.wav --state in.fifo
interrupt_case "SIGTERM while --events waits for a FIFO" TERM 143 1 in.wav kept.wav --events in.fifo
interrupt_case "SIGINT while rendering" INT 130 1 long.wav kept.wav --block 16
interrupt_case "SIGTERM while rendering" TERM 143 1 long.wav kept.wav --block 16
interrupt_case "SIGHUP while rendering" HUP 129 1 long.wav kept.wav --block 16
interrupt_case "SIGQUIT while rendering" QUIT 131 1 long.wav kept.wav --block 16
# Writing into a FIFO nobody reads waits for a reader; an interrupt ends that wait too.
mkfifo unread.fifo
interrupt_case "SIGINT while OUT.wav waits for a reader" INT 130 2 in.wav unread.fifo
[[ -p unread.fifo ]] || fail "the unread FIFO is no longer a FIFO"

#==================================================================================================
# Outputs that are not plain files. Each is checked for what the path is afterwards and what the
# file behind it holds.
same_as_reference() { cmp -s "$1" reference.wav; }

rm -f target.wav && ln -s target.wav link.wav
render in.wav link.wav --mix 0.4 2>err.txt || fail "OUT.wav a link to a missing file: $(cat err.txt)"
[[ -L link.wav ]] && same_as_reference target.wav || fail "OUT.wav a link to a missing file: the link was not written through"

mkdir -p dotfiles && echo "old" >dotfiles/take.wav && chmod 640 dotfiles/take.wav && ln -s dotfiles/take.wav take-link.wav
render in.wav take-link.wav --mix 0.4 2>err.txt || fail "OUT.wav a link: $(cat err.txt)"
[[ -L take-link.wav ]] || fail "OUT.wav a link: the link became a plain file"
same_as_reference dotfiles/take.wav || fail "OUT.wav a link: the file it points to was not replaced"
[[ $(stat -c %a dotfiles/take.wav) == 640 ]] || fail "OUT.wav a link: mode 640 became $(stat -c %a dotfiles/take.wav)"
no_temporary_files dotfiles || fail "OUT.wav a link: a temporary file was left beside the target"

ln -s loop-b.wav loop-a.wav && ln -s loop-a.wav loop-b.wav
input_case "OUT.wav a loop of links" 1 "loop-a.wav: too many levels of symbolic links" in.wav loop-a.wav

echo "old" >state-target && ln -s state-target state-link
render in.wav out.wav --mix 0.4 --save-state state-link 2>err.txt || fail "--save-state a link: $(cat err.txt)"
[[ -L state-link ]] && cmp -s state-target good.state || fail "--save-state a link: not written through the link"

mkfifo out.fifo
timeout 30 cat out.fifo >from-fifo.wav &
reader=$!
render in.wav out.fifo --mix 0.4 2>err.txt || fail "OUT.wav a FIFO: $(cat err.txt)"
wait "$reader"
[[ -p out.fifo ]] || fail "OUT.wav a FIFO: it was replaced"
same_as_reference from-fifo.wav || fail "OUT.wav a FIFO: its reader did not get the rendered WAV"

# Standard output, as a pipe: /dev/fd/1 links to a pipe that has no path. (Not /dev/stdout: a
# renderer that replaces what it is given would replace the machine's own link as root.)
render in.wav /dev/fd/1 --mix 0.4 2>err.txt | cat >piped.wav
same_as_reference piped.wav || fail "OUT.wav /dev/fd/1 into a pipe: the pipe did not get the rendered WAV: $(cat err.txt)"

# A device: a private copy of /dev/null when root may make one, so that nothing shared is at risk.
if [[ $(id -u) -eq 0 ]] && mknod null-device c 1 3 2>/dev/null; then device=$PWD/null-device; else device=/dev/null; fi
render in.wav "$device" 2>err.txt || fail "OUT.wav a device: $(cat err.txt)"
[[ -c $device ]] || fail "OUT.wav a device: $device is no longer a device"
render in.wav out.wav --save-state "$device" 2>err.txt || fail "--save-state a device: $(cat err.txt)"
[[ -c $device ]] || fail "--save-state a device: $device is no longer a device"

# A replaced file keeps its permissions, and as root its owner.
echo "old" >private.wav && chmod 600 private.wav
[[ $(id -u) -eq 0 ]] && chown 65534:65534 private.wav
render in.wav private.wav 2>err.txt || fail "a private output: $(cat err.txt)"
[[ $(stat -c %a private.wav) == 600 ]] || fail "a private output: mode 600 became $(stat -c %a private.wav)"
[[ $(id -u) -ne 0 || $(stat -c %u:%g private.wav) == 65534:65534 ]] || fail "a private output: owner became $(stat -c %u:%g private.wav)"

# A file nobody may write is write-protected for root too.
echo "protected" >root-protected.wav && chmod 444 root-protected.wav
input_case "a write-protected output, whoever runs it" 1 "root-protected.wav: is write-protected (--force replaces it" in.wav root-protected.wav
[[ $(cat root-protected.wav) == protected ]] || fail "a write-protected output was changed"
input_case "a write-protected output, --force, whoever runs it" 0 "" in.wav root-protected.wav --mix 0.4 --force
[[ $(stat -c %a root-protected.wav) == 444 ]] && same_as_reference root-protected.wav || fail "a write-protected output, --force: not replaced as it was"

#==================================================================================================
# Write-protected files, as a user who may not write them (root may write anything).
if ! qv_other_user; then
    echo "render_files: write-protected cases skipped: running as root without setpriv or the user nobody"
else
    user_dir="$work/user" && mkdir -p "$user_dir" && cp in.wav good.state "$user_dir/"
    chown -R "$QV_OTHER_USER" "$user_dir"
    # WHAT  STATUS  MESSAGE  FILE  ARGS...: FILE is mode 444 before and must be after; refused, it
    # keeps its content; with --force, it holds the render.
    protected_case() {
        local what=$1 status=$2 fragment=$3 file=$4
        shift 4
        (cd "$user_dir" && rm -f out.wav copy.wav kept.wav && cp in.wav copy.wav && echo "protected" >kept.wav &&
            chmod 444 kept.wav copy.wav && chown "$QV_OTHER_USER" kept.wav copy.wav)
        local before
        before=$(md5sum <"$user_dir/$file")
        (cd "$user_dir" && ulimit -v 1500000 && timeout -s KILL 20 "${QV_AS_OTHER_USER[@]}" env HOME="$user_dir" "$renderer" --quiet "$@") 2>err.txt
        local got=$?
        [[ $got -eq $status ]] || { fail "$what: status $got, expected $status: $(cat err.txt)"; return; }
        [[ -z $fragment ]] || grep -qF -- "$fragment" err.txt || fail "$what: no '$fragment' in: $(cat err.txt)"
        [[ $(stat -c %a "$user_dir/$file") == 444 ]] || fail "$what: mode 444 became $(stat -c %a "$user_dir/$file")"
        if [[ $status -ne 0 ]]; then
            [[ $(md5sum <"$user_dir/$file") == "$before" ]] || fail "$what: the refused file was changed"
        else
            [[ $(head -c 4 "$user_dir/$file") == RIFF && $(md5sum <"$user_dir/$file") != "$before" ]] \
                || fail "$what: the file does not hold the render"
        fi
        no_temporary_files "$user_dir" || fail "$what: a temporary file was left: $(ls "$user_dir")"
    }
    protected_case "a write-protected output" 1 "kept.wav: is write-protected (--force replaces it" kept.wav in.wav kept.wav
    protected_case "a write-protected output, --force" 0 "" kept.wav in.wav kept.wav --force
    protected_case "a write-protected input rendered in place" 1 "copy.wav: is the same file as IN.wav" copy.wav copy.wav copy.wav
    protected_case "a write-protected input in place, --force" 1 "copy.wav: is the same file as IN.wav" copy.wav copy.wav copy.wav --force
    protected_case "a write-protected --save-state" 1 "kept.wav: is write-protected" kept.wav in.wav out.wav --save-state kept.wav
fi

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "render_files: all checks passed"
