#!/usr/bin/env bash
# The installed plug-ins in a real DAW: Debian's Ardour 7, headless (ardour7-lua on its dummy backend,
# in a private HOME). For each format a session is made with QUORVEL on a stereo track, a tempo of
# 90 BPM and the transport stopped, the factory sound "Eighth Stutter" (Sync on) is loaded through
# Ardour's own preset loader, and the session is saved. A hang while the preset loads is QUORVEL's
# failure (the VST3 once told Ardour of new values from inside Ardour's own state load, and Ardour
# waited on itself). Ardour on its own sometimes hangs or aborts elsewhere: such a run is repeated,
# and after three the test is skipped (77) with the reason. Skipped when Ardour is not installed
# (scripts/deps does not install it).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/plugins.bash"
if ! command -v ardour7-lua >/dev/null || [[ ! -x /usr/lib/ardour7/ardour-vst3-scanner ]]; then
    echo "Ardour 7 (Debian's ardour) is not installed: skipped"
    exit 77
fi
qv_install_plugins

tempo=90
preset="Eighth Stutter"

# A private HOME where Ardour shows its dummy backend and finds only these plug-ins and presets.
export HOME="$qv_tmp/home"
mkdir -p "$HOME/.config/ardour7" "$HOME/.lv2" "$HOME/.vst3/presets/QUORVEL"
cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
ln -s "$QV_LV2_DIR/QUORVEL.lv2" "$HOME/.lv2/"
ln -s "$QV_VST3_DIR/QUORVEL.vst3" "$HOME/.vst3/"
ln -s "$qv_tmp/prefix/share/vst3/presets/QUORVEL/QUORVEL" "$HOME/.vst3/presets/QUORVEL/QUORVEL"
unset LV2_PATH VST3_PATH DISPLAY
# Ardour's headless tools take VST3 plug-ins from its scan cache, which its scanner writes.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/QUORVEL.vst3" \
    >"$qv_tmp/vst3-scan.log" 2>&1 || qv_fail "Ardour's VST3 scanner failed: $(cat "$qv_tmp/vst3-scan.log")"

# Writes the Lua for one format ($1: LV2 or VST3) into $2. Each step is printed before it starts.
write_session_script() {
    local format="$1" script="$2" id="$QV_LV2URI"
    [[ "$format" == VST3 ]] && id="QUORVEL"
    cat >"$script" <<EOF
local function step (s) print ("STEP " .. s) end
step ("engine")
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (48000)
AudioEngine:set_buffer_size (512)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
step ("session")
assert (create_session ("$qv_tmp/session-$format", "quorvel", 48000), "no session")
local track = Session:new_audio_track (2, 2, nil, 1, "take", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local proc = ARDOUR.LuaAPI.new_plugin (Session, "$id", ARDOUR.PluginType.$format, "")
assert (not proc:isnil (), "Ardour does not find QUORVEL ($format)")
track:add_processor_by_index (proc, 0, nil, true)
local plugin = proc:to_insert ():plugin (0)

local tm = Temporal.TempoMap.write_copy ()
tm:set_tempo (Temporal.Tempo ($tempo, $tempo, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (tm)
ARDOUR.LuaAPI.usleep (500000)

step ("preset")
local preset = plugin:preset_by_label ("$preset")
assert (preset, "Ardour does not list the preset $preset")
assert (plugin:load_preset (preset), "the preset $preset did not load")
step ("preset loaded")
ARDOUR.LuaAPI.usleep (500000)
step ("save")
Session:save_state ("", false, false, false, false, false)
step ("saved")
close_session ()
step ("closed")
EOF
}

ardour_failures=()
for format in LV2 VST3; do
    done_format=false
    for attempt in 1 2 3; do
        rm -rf "$qv_tmp/session-$format"
        script="$qv_tmp/session-$format.lua"
        write_session_script "$format" "$script"
        log="$qv_tmp/ardour-$format-$attempt.log"
        status=0
        timeout --kill-after=5 90 stdbuf -oL ardour7-lua "$script" >"$log" 2>&1 || status=$?
        last_step=$(grep '^STEP ' "$log" | tail -n1 | cut -c6-)
        if [[ "$last_step" == preset && ($status -eq 124 || $status -eq 137) ]]; then
            cp "$log" "$QV_ARTEFACTS/ardour-$format.log"
            qv_fail "$format: Ardour hung loading the preset \"$preset\" (log: $QV_ARTEFACTS/ardour-$format.log)"
        fi
        if grep -q '^Error:' "$log"; then
            cp "$log" "$QV_ARTEFACTS/ardour-$format.log"
            qv_fail "$format: $(grep -m1 '^Error:' "$log")"
        fi
        # A hang or abort after the session was saved is Ardour's own at exit.
        if [[ "$last_step" == saved || "$last_step" == closed ]]; then
            grep -q 'unique-id=' "$qv_tmp/session-$format/quorvel.ardour" \
                || qv_fail "$format: the saved session holds no plug-in"
            echo "$format: the preset loaded and the session was saved (attempt $attempt)"
            done_format=true
            break
        fi
        ardour_failures+=("$format attempt $attempt: ardour7-lua ended with status $status at step \"$last_step\"")
    done
    if ! $done_format; then
        printf '%s\n' "${ardour_failures[@]}"
        echo "Ardour failed on its own three times for $format: skipped"
        exit 77
    fi
done
echo "PASS"
