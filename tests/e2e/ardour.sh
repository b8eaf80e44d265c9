#!/usr/bin/env bash
# The installed plug-ins in a real DAW: Debian's Ardour 7, headless (ardour7-lua on its dummy backend,
# in a private HOME). For each format a session is made with QUORVEL on a stereo track, a tempo of
# 90 BPM and the transport stopped; the values Ardour shows for the seven controls of the VST3 must
# be the defaults. The factory sound "Eighth Stutter" (Sync on) is loaded through Ardour's own preset loader,
# after which Ardour must show its values (VST3), and the session is saved. The session is then
# opened again: Ardour must show the sound's values (VST3), and its export of two seconds of the silent track must
# equal quorvel-render's output for the sound, bit for bit, once quorvel-render has run through the
# silence that the instance processed before the export (Ardour runs plug-ins while the transport is
# idle; the effect's own noise tells how much).
# A hang while the preset loads is QUORVEL's failure (the VST3 once told Ardour of new values from
# inside Ardour's own state load, and Ardour waited on itself). Ardour on its own sometimes hangs or
# aborts at exit or before the session exists: such a run is repeated, at most three times. Ardour is
# required in CI (scripts/deps --test installs it); elsewhere the test is skipped without it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/plugins.bash"
if ! command -v ardour7-lua >/dev/null || [[ ! -x /usr/lib/ardour7/ardour-vst3-scanner ]]; then
    [[ -n "${CI:-}" ]] && qv_fail "Ardour 7 (Debian's ardour) is not installed: scripts/deps --test installs it"
    echo "Ardour 7 (Debian's ardour) is not installed: skipped"
    exit 77
fi
render="$QV_BUILD_DIR/quorvel-render"
[[ -x "$render" ]] || qv_fail "no $render: build quorvel-render"
qv_install_plugins

tempo=90
preset="Eighth Stutter"
export_samples=96000
sounds="/usr/bin/python3 $QV_E2E_DIR/factory_sounds.py"
data="$QV_SOURCE_DIR/resources/factory-sounds.json"
state="$QV_BUILD_DIR/factory-sounds/state/$preset.quorvel"
[[ -f "$state" ]] || qv_fail "no $state: build quorvel_factory_sounds"

# A private HOME where Ardour shows its dummy backend and finds only these plug-ins and presets, and
# an export preset of our own: 32-bit float WAV at the session's rate, unprocessed.
export HOME="$qv_tmp/home"
mkdir -p "$HOME/.config/ardour7/export" "$HOME/.lv2" "$HOME/.vst3/presets/QUORVEL"
cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF
export_preset=6b0e7c52-31a4-4f0b-9d1e-5a7c2f4e8d93
cat >"$HOME/.config/ardour7/export/quorvel-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$export_preset" name="QUORVEL float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="$qv_tmp/export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF
ln -s "$QV_LV2_DIR/QUORVEL.lv2" "$HOME/.lv2/"
ln -s "$QV_VST3_DIR/QUORVEL.vst3" "$HOME/.vst3/"
ln -s "$qv_tmp/prefix/share/vst3/presets/QUORVEL/QUORVEL" "$HOME/.vst3/presets/QUORVEL/QUORVEL"
unset LV2_PATH VST3_PATH DISPLAY
# Ardour's headless tools take VST3 plug-ins from its scan cache, which its scanner writes.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/QUORVEL.vst3" \
    >"$qv_tmp/vst3-scan.log" 2>&1 || qv_fail "Ardour's VST3 scanner failed: $(cat "$qv_tmp/vst3-scan.log")"

# Lua shared by both steps: the engine, and a line "VALUES <when> <control>=<value>[<lower>,<upper>]..."
# with what Ardour shows for every control of the plug-in ($1: LV2, whose controls are properties,
# or VST3, whose controls are parameters).
lua_common() {
    cat <<EOF
local function step (s) print ("STEP " .. s) end
local function show_values (when, proc)
    local controls = proc:to_automatable ()
    local line = "VALUES " .. when
    local function add (name, ac)
        local d = ac:desc ()
        line = line .. " " .. name .. "=" .. string.format ("%.9g[%.9g,%.9g]", ac:get_value (), d.lower, d.upper)
    end
    if "$1" == "LV2" then
        -- Ardour numbers the properties' controls by its URIDs (automation type 8: plug-in property).
        for id = 1, 2000 do
            local ac = controls:automation_control (Evoral.Parameter (8, 0, id), false)
            if not ac:isnil () then add (string.match (ac:name (), "[^:]*$"), ac) end
        end
    else
        local plugin = proc:to_insert ():plugin (0)
        for n = 0, plugin:parameter_count () - 1 do
            local ac = controls:automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, n), false)
            if not ac:isnil () then add (string.gsub (ac:name (), " ", "_"), ac) end
        end
    end
    print (line)
end
step ("engine")
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_sample_rate (48000)
AudioEngine:set_buffer_size (512)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
EOF
}

# The first step for one format ($1) into $2: a new session, the plug-in inserted, the preset loaded.
write_make_script() {
    local format="$1" id="$QV_LV2URI"
    [[ "$format" == VST3 ]] && id="QUORVEL"
    { lua_common "$format"; cat <<EOF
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
show_values ("insert", proc)

step ("preset")
local preset = plugin:preset_by_label ("$preset")
assert (preset, "Ardour does not list the preset $preset")
assert (plugin:load_preset (preset), "the preset $preset did not load")
step ("preset loaded")
ARDOUR.LuaAPI.usleep (500000)
show_values ("preset", proc)
step ("save")
Session:save_state ("", false, false, false, false, false)
step ("saved")
close_session ()
step ("closed")
EOF
    } >"$2"
}

# The second step: the session opened again, the values shown, the master exported.
write_reopen_script() {
    local format="$1"
    { lua_common "$format"; cat <<EOF
step ("open")
assert (load_session ("$qv_tmp/session-$format", "quorvel"), "the session does not open")
local proc = Session:route_by_name ("take"):nth_plugin (0)
assert (not proc:isnil (), "the reopened session holds no plug-in")
ARDOUR.LuaAPI.usleep (500000)
show_values ("reopen", proc)
step ("export")
local export = Session:simple_export ()
assert (export:set_preset ("$export_preset"), "Ardour does not find the export preset")
export:set_folder ("$qv_tmp/export")
export:set_name ("$format")
export:set_range (0, $export_samples)
assert (export:run_export (), "the export failed")
step ("exported")
close_session ()
step ("closed")
EOF
    } >"$2"
}

# Runs the Lua script $2 for format $1 up to three times, until it gets past the step $3; a hang in
# the step $4 is QUORVEL's and fails at once. Leaves the log of the last run in $run_log.
run_ardour() {
    local format="$1" script="$2" past="$3" hang_step="$4" attempt status last_step failures=()
    for attempt in 1 2 3; do
        run_log="$qv_tmp/$(basename "$script" .lua)-$attempt.log"
        status=0
        timeout --kill-after=5 60 stdbuf -oL ardour7-lua "$script" >"$run_log" 2>&1 || status=$?
        last_step=$(grep '^STEP ' "$run_log" | tail -n1 | cut -c6-)
        cp "$run_log" "$QV_ARTEFACTS/ardour-$(basename "$script" .lua).log"
        if [[ "$last_step" == "$hang_step" && ($status -eq 124 || $status -eq 137) ]]; then
            qv_fail "$format: Ardour hung in step \"$hang_step\" (log: $QV_ARTEFACTS/ardour-$(basename "$script" .lua).log)"
        fi
        grep -q '^Error:' "$run_log" && qv_fail "$format: $(grep -m1 '^Error:' "$run_log")"
        # A hang or abort after the work was done is Ardour's own at exit.
        if grep -qxF "STEP $past" "$run_log"; then
            [[ ${#failures[@]} -eq 0 ]] || printf '%s: Ardour %s\n' "$format" "${failures[@]}"
            echo "$format: $(basename "$script" .lua) done (attempt $attempt)"
            return 0
        fi
        failures+=("attempt $attempt: ardour7-lua ended with status $status at step \"$last_step\"")
    done
    printf '%s\n' "${failures[@]}"
    qv_fail "$format: Ardour failed three times before finishing $(basename "$script" .lua)"
}

# The values Ardour showed at $2 (insert, preset or reopen) must be those of $3 (a sound's name, or
# "defaults"). Headless Ardour 7.3 takes an LV2 plug-in's property values only from its own changes
# (its generic editor asks the plug-in for them, which the plug-in answers: tests/host and
# e2e/jalv.sh check that), so for the LV2 they are shown here and not compared.
check_values() {
    local format="$1" when="$2" expected="$3" line
    line=$(grep -m1 "^VALUES $when " "$run_log") || qv_fail "$format: Ardour showed no values at $when"
    echo "$format $when: ${line#VALUES $when }"
    [[ "$format" == LV2 ]] && return 0
    $sounds host-values "$data" "$expected" "${line#VALUES $when }" || qv_fail "$format: Ardour shows wrong values at $when"
}

# What quorvel-render makes of silence with the sound's state, at the session's tempo, as float.
/usr/bin/python3 - "$qv_tmp/silence.wav" <<'PY'
import struct, sys
frames, channels, rate = 60 * 48000, 2, 48000
data = bytes(frames * channels * 4)
fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
PY
"$render" "$qv_tmp/silence.wav" "$qv_tmp/reference.wav" --state "$state" --bpm "$tempo" --quiet \
    >"$qv_tmp/render.log" 2>&1 || qv_fail "quorvel-render failed: $(cat "$qv_tmp/render.log")"

for format in LV2 VST3; do
    rm -rf "$qv_tmp/session-$format" "$qv_tmp/export"
    mkdir -p "$qv_tmp/export"
    write_make_script "$format" "$qv_tmp/make-$format.lua"
    run_ardour "$format" "$qv_tmp/make-$format.lua" saved preset
    grep -q 'unique-id=' "$qv_tmp/session-$format/quorvel.ardour" || qv_fail "$format: the saved session holds no plug-in"
    check_values "$format" insert defaults
    check_values "$format" preset "$preset"

    write_reopen_script "$format" "$qv_tmp/reopen-$format.lua"
    run_ardour "$format" "$qv_tmp/reopen-$format.lua" exported export
    check_values "$format" reopen "$preset"
    exported=$(find "$qv_tmp/export" "$qv_tmp/session-$format/export" -name "*.wav" 2>/dev/null | head -n1)
    [[ -n "$exported" ]] || qv_fail "$format: the export wrote no WAV file"
    /usr/bin/python3 "$QV_E2E_DIR/same_after_lead_in.py" "$exported" "$qv_tmp/reference.wav" \
        || qv_fail "$format: Ardour's export differs from quorvel-render's"
done
echo "PASS"
