# Times the stages of a long command. Source it; then `qv_stage NAME COMMAND...` runs the command
# (with errexit, in a subshell: it cannot change the caller's variables), records how long it took,
# the processor time it used and how it ended, and returns its status. When the shell exits, also
# after a failed stage, a line per stage and the total are printed to stderr. The processor time
# (user and system, of every process the stage waited for) hardly depends on what else the machine
# runs, where the time taken does.
#
# `qv_background NAME COMMAND...` runs a command beside the rest of the script, its output kept in a
# log and timed as a stage; `qv_background_wait NAME` waits for it, prints its log and returns its
# status. Its stage line, and those of a command that sources this file and runs stages of its own,
# join the report. A background command still running when the shell exits is stopped with
# everything it started.

qv_stage_lines=()
qv_stages_start=$SECONDS
# The stage running now, for the report when a signal ends the shell during it.
qv_stage_running=""
# What runs in the background: its folder (log, stage lines, status) and process id, by name.
declare -A qv_background_dirs=() qv_background_pids=()
qv_background_root=$(mktemp -d)

# Sets qv_cpu to the processor seconds used so far by the finished children of this shell.
qv_children_cpu() {
    local stat fields
    read -r stat </proc/$BASHPID/stat
    read -ra fields <<<"${stat##*) }"
    qv_cpu=$(((fields[13] + fields[14]) / $(getconf CLK_TCK)))
}

qv_stage() {
    local name=$1 start=$SECONDS status qv_cpu cpu cpu_file
    shift
    cpu_file=$(mktemp "$qv_background_root/cpu.XXXXXX")
    qv_stage_running="$name after $start"
    set +e
    # The stage's processor time is read in its own subshell, from the processes that subshell waited
    # for: read here, it would also take in background work that happened to end during the stage.
    (trap 'qv_children_cpu; echo "$qv_cpu" >"$cpu_file"' EXIT; set -e; "$@")
    status=$?
    set -e
    qv_stage_running=""
    cpu=$(<"$cpu_file")
    rm -f "$cpu_file"
    local took=$((SECONDS - start)) outcome=ok
    cpu=${cpu:-0}
    [[ $status -eq 0 ]] || outcome="FAILED ($status)"
    qv_stage_lines+=("$(printf '%-16s %3dm%02ds  (processor %3dm%02ds)  %s' "$name" $((took / 60)) $((took % 60)) \
        $((cpu / 60)) $((cpu % 60)) "$outcome")")
    if [[ -n "${QV_STAGE_LINES_FILE:-}" ]]; then printf '%s\n' "${qv_stage_lines[-1]}" >>"$QV_STAGE_LINES_FILE"; fi
    return "$status"
}

qv_background() {
    local name=$1 dir
    shift
    dir="$qv_background_root/${name// /-}"
    mkdir -p "$dir"
    # A process group of its own (job control), so that the exit trap stops all of it; not a session
    # of its own, which the kernel's autogroups would give an equal share of the processor whatever
    # the priority of what runs in it. The stage is timed there, and its line written to a file for
    # this shell's report.
    local monitor=false
    [[ $- == *m* ]] && monitor=true
    set -m
    QV_STAGE_LINES_FILE="$dir/stages" bash -c 'source "$1"; shift; qv_stage "$@"' \
        qv_background "${BASH_SOURCE[0]}" "$name" "$@" >"$dir/log" 2>&1 &
    $monitor || set +m
    qv_background_dirs[$name]=$dir
    qv_background_pids[$name]=$!
}

qv_background_wait() {
    local name=$1 status=0 dir=${qv_background_dirs[$1]}
    wait "${qv_background_pids[$name]}" || status=$?
    unset "qv_background_pids[$name]"
    echo "==== $name, run in the background (status $status):"
    cat "$dir/log"
    return "$status"
}

qv_stages_report() {
    # A background stage's lines are reported by the shell that started it.
    [[ -z "${QV_STAGE_LINES_FILE:-}" ]] || return 0
    local total=$((SECONDS - qv_stages_start)) line qv_cpu
    qv_children_cpu
    {
        echo "Stages (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)):"
        for line in "${qv_stage_lines[@]}"; do
            echo "  $line"
        done
        local name
        for name in "${!qv_background_dirs[@]}"; do
            [[ -f "${qv_background_dirs[$name]}/stages" ]] || continue
            echo "  in the background ($name):"
            sed 's/^/    /' "${qv_background_dirs[$name]}/stages"
        done
        if [[ -n "$qv_stage_running" ]]; then
            local took=$((SECONDS - ${qv_stage_running##* after }))
            printf '  %-16s %3dm%02ds  interrupted\n' "${qv_stage_running% after *}" $((took / 60)) $((took % 60))
        fi
        printf '  %-16s %3dm%02ds  (processor %3dm%02ds)\n' total $((total / 60)) $((total % 60)) $((qv_cpu / 60)) $((qv_cpu % 60))
    } >&2
}
qv_stages_exit() {
    local name
    for name in "${!qv_background_pids[@]}"; do
        kill -TERM -- "-${qv_background_pids[$name]}" 2>/dev/null || true
        wait "${qv_background_pids[$name]}" 2>/dev/null || true
        echo "==== $name was still running in the background and was stopped; its last lines:" >&2
        tail -n 40 "${qv_background_dirs[$name]}/log" >&2
    done
    qv_stages_report
    rm -rf "$qv_background_root"
}
trap qv_stages_exit EXIT
