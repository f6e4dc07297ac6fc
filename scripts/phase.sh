# shellcheck shell=bash
# Times the phases of the build and test scripts (sourced, not run). `phase_begin NAME` starts a
# phase, `phase_end` says how long it took, in wall time and in the CPU time of the processes it
# ran (what a machine with fewer cores has to share out); a phase still open when the script
# ends (a failure) is said too, marked failed. With QUORVANTA_PHASE_LOG set (scripts/test.sh
# sets it) every phase also appends "name<TAB>seconds<TAB>cpu seconds<TAB>ok|failed" to that
# file, for the table at the end of a run.

_phase_name=""
_phase_started=0
_phase_cpu=0

# The user and system seconds of this shell's finished children so far (from /proc: a command
# substitution would read its own subshell's).
_phase_children_cpu() {
    local ticks
    ticks="$(getconf CLK_TCK 2>/dev/null || echo 100)"
    awk -v ticks="$ticks" '{ sub(/^.*\) /, ""); printf "%d", ($14 + $15) / ticks }' "/proc/$$/stat" 2>/dev/null ||
        echo 0
}

_phase_say() {
    local took=$((SECONDS - _phase_started)) cpu
    cpu=$(($(_phase_children_cpu) - _phase_cpu))
    printf '\033[1m==> phase %s: %d s (%d min %02d s), %d CPU s%s\033[0m\n' "$_phase_name" "$took" \
        $((took / 60)) $((took % 60)) "$cpu" "${2:+ $2}" >&2
    if [ -n "${QUORVANTA_PHASE_LOG:-}" ]; then
        printf '%s\t%d\t%d\t%s\n' "$_phase_name" "$took" "$cpu" "$1" >>"$QUORVANTA_PHASE_LOG"
    fi
    _phase_name=""
}

phase_begin() {
    [ -z "$_phase_name" ] || phase_end
    _phase_name="$1"
    _phase_started=$SECONDS
    _phase_cpu=$(_phase_children_cpu)
}

phase_end() { [ -z "$_phase_name" ] || _phase_say ok; }

# Called from the script's EXIT trap: a phase still open there did not finish.
phase_exit() { [ -z "$_phase_name" ] || _phase_say failed "(failed)"; }

# Prints the phases logged in $1 as a table with their total.
phase_table() {
    [ -s "$1" ] || return 0
    awk -F '\t' 'BEGIN { printf "    %-18s %12s %16s %8s\n", "phase", "wall", "", "CPU s" }
        { printf "    %-18s %6d s %3d min %02d s %8d  %s\n", $1, $2, $2 / 60, $2 % 60, $3, $4
          total += $2; cpu += $3 }
        END { printf "    %-18s %6d s %3d min %02d s %8d\n", "total", total, total / 60, total % 60, cpu }' "$1" >&2
}
