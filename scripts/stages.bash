# Times the stages of a long command. Source it; then `qv_stage NAME COMMAND...` runs the command
# (with errexit, in a subshell: it cannot change the caller's variables), records how long it took and
# how it ended, and returns its status. When the shell exits, also after a failed stage, a line per
# stage and the total are printed to stderr.

qv_stage_lines=()
qv_stages_start=$SECONDS

qv_stage() {
    local name=$1 start=$SECONDS status
    shift
    set +e
    (set -e; "$@")
    status=$?
    set -e
    local took=$((SECONDS - start)) outcome=ok
    [[ $status -eq 0 ]] || outcome="FAILED ($status)"
    qv_stage_lines+=("$(printf '%-24s %3dm%02ds  %s' "$name" $((took / 60)) $((took % 60)) "$outcome")")
    return "$status"
}

qv_stages_report() {
    local total=$((SECONDS - qv_stages_start)) line
    {
        echo "Stages (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)):"
        for line in "${qv_stage_lines[@]}"; do
            echo "  $line"
        done
        printf '  %-24s %3dm%02ds\n' total $((total / 60)) $((total % 60))
    } >&2
}
trap qv_stages_report EXIT
