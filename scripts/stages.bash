# Times the stages of a long command. Source it; then `qv_stage NAME COMMAND...` runs the command
# (with errexit, in a subshell: it cannot change the caller's variables), records how long it took,
# the processor time it used and how it ended, and returns its status. When the shell exits, also
# after a failed stage, a line per stage and the total are printed to stderr. The processor time
# (user and system, of every process the stage waited for) hardly depends on what else the machine
# runs, where the time taken does.

qv_stage_lines=()
qv_stages_start=$SECONDS
# The stage running now, for the report when a signal ends the shell during it.
qv_stage_running=""

# Sets qv_cpu to the processor seconds used so far by the finished children of this shell.
qv_children_cpu() {
    local stat fields
    read -r stat </proc/$$/stat
    read -ra fields <<<"${stat##*) }"
    qv_cpu=$(((fields[13] + fields[14]) / $(getconf CLK_TCK)))
}

qv_stage() {
    local name=$1 start=$SECONDS status qv_cpu cpu_start
    shift
    qv_children_cpu
    cpu_start=$qv_cpu
    qv_stage_running="$name after $start"
    set +e
    (set -e; "$@")
    status=$?
    set -e
    qv_stage_running=""
    qv_children_cpu
    local took=$((SECONDS - start)) cpu=$((qv_cpu - cpu_start)) outcome=ok
    [[ $status -eq 0 ]] || outcome="FAILED ($status)"
    qv_stage_lines+=("$(printf '%-16s %3dm%02ds  (processor %3dm%02ds)  %s' "$name" $((took / 60)) $((took % 60)) \
        $((cpu / 60)) $((cpu % 60)) "$outcome")")
    return "$status"
}

qv_stages_report() {
    local total=$((SECONDS - qv_stages_start)) line qv_cpu
    qv_children_cpu
    {
        echo "Stages (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)):"
        for line in "${qv_stage_lines[@]}"; do
            echo "  $line"
        done
        if [[ -n "$qv_stage_running" ]]; then
            local took=$((SECONDS - ${qv_stage_running##* after }))
            printf '  %-16s %3dm%02ds  interrupted\n' "${qv_stage_running% after *}" $((took / 60)) $((took % 60))
        fi
        printf '  %-16s %3dm%02ds  (processor %3dm%02ds)\n' total $((total / 60)) $((total % 60)) $((qv_cpu / 60)) $((qv_cpu % 60))
    } >&2
}
trap qv_stages_report EXIT
