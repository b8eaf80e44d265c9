#!/usr/bin/env bash
# Real audio through the Windows program under Wine, held to the Windows processor bit for bit: the rig
# of live_audio.sh (ALSA's jack plug-in as the "default" device of a private HOME, on a private dummy
# JACK server, with the test client on the far side), reached through Wine's ALSA driver. The program
# starts as a new user's does once the input is unmuted: default device ("Windows Audio", shared
# mode), a window, quit by its close button. The recording must equal what quorvel-render.exe computes
# at the device's block.
#
# Wine opens the device only some 30 to 50 s after the start, and closing it can take as long: the test
# waits for the program to connect to the test client's ports and to end, not for a fixed time. The jack plug-in names its JACK clients after the
# program's path cut to 31 characters, so the program is started by a short path, which keeps the
# capture and playback clients' names apart. A late program leaves dropouts (whole JACK periods of
# zeros) in the recording; on a busy machine that can happen however large the buffers. Under load the
# input has also come in spoilt: from a block boundary the recording departed from the processor for a
# stretch and where its echoes fall, and was equal to it again afterwards, with no zeros to show why.
# So any spoilt run is repeated, up to three runs, and the test asks for one run equal to the
# processor to the bit from start to end; a wrong sound would spoil every run.
# Skipped (77) when the Windows build or a package of the rig is missing, except in CI.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/live_rig.bash"
exe="$QV_WINDOWS_BUILD/QUORVEL_artefacts/Release/Standalone/QUORVEL.exe"
renderer="$QV_WINDOWS_BUILD/quorvel-render.exe"

# Wine's shared mode moves audio in periods of 10 ms, so the processor gets blocks of 480 samples at
# 48 kHz. The JACK period is a divisor of it that leaves Wine's ALSA buffer (2048 frames) several of
# them.
block=480
jack_period=256

qv_need_windows_build "$exe"
qv_need_windows_build "$renderer"
qv_live_require
qv_start_jack "$jack_period"
# Every Wine process of the prefix shares one desktop on the display of the first: the display comes
# first.
qv_start_display
qv_use_wine_prefix
# Wine's own ALSA driver, not a search through the sound systems it knows first.
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null
home="$qv_tmp/home"
qv_write_asoundrc "$home"
settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QUORVEL/QUORVEL.settings"
short_folder="$WINEPREFIX/drive_c/qv"
mkdir -p "$short_folder"
cp "$exe" "$short_folder/QUORVEL.exe"

# As a new user with the input unmuted: default devices, a window, quit by its close button.
case_windows() {
    qv_write_settings_file "$settings" '<VALUE name="shouldMuteInput" val="0"/>'
    qv_start_tester 150
    HOME="$home" wine 'C:\qv\QUORVEL.exe' >"$qv_tmp/app.log" 2>&1 &
    QV_PID=$!
    qv_pids+=("$QV_PID")
    win=$(qv_wait_window QUORVEL 120)
    qv_wait_tester 180 >/dev/null
    qv_click_close "$win"
    qv_wait_exit 90
    qv_check_recording windows "$renderer" "$block"
}

qv_run_case windows "any difference"
[[ -z "$qv_live_failed" ]] || qv_fail "the recording does not equal the processor's output"
echo "windows_live: ok"
