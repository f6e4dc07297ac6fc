# shellcheck shell=bash
# Times the phases of the build and test scripts (sourced, not run). `phase_begin NAME` starts a
# phase, `phase_end` says how long it took; a phase still open when the script ends (a failure)
# is said too, marked failed. With QUORVANTA_PHASE_LOG set (scripts/test.sh sets it) every phase
# also appends "name<TAB>seconds<TAB>ok|failed" to that file, for the table at the end of a run.

_phase_name=""
_phase_started=0

_phase_say() {
    local took=$((SECONDS - _phase_started))
    printf '\033[1m==> phase %s: %d s (%d min %02d s)%s\033[0m\n' "$_phase_name" "$took" \
        $((took / 60)) $((took % 60)) "${2:+ $2}" >&2
    if [ -n "${QUORVANTA_PHASE_LOG:-}" ]; then
        printf '%s\t%d\t%s\n' "$_phase_name" "$took" "$1" >>"$QUORVANTA_PHASE_LOG"
    fi
    _phase_name=""
}

phase_begin() {
    [ -z "$_phase_name" ] || phase_end
    _phase_name="$1"
    _phase_started=$SECONDS
}

phase_end() { [ -z "$_phase_name" ] || _phase_say ok; }

# Called from the script's EXIT trap: a phase still open there did not finish.
phase_exit() { [ -z "$_phase_name" ] || _phase_say failed "(failed)"; }

# Prints the phases logged in $1 as a table with their total.
phase_table() {
    [ -s "$1" ] || return 0
    awk -F '\t' '{ printf "    %-18s %5d s  %3d min %02d s  %s\n", $1, $2, $2 / 60, $2 % 60, $3; total += $2 }
        END { printf "    %-18s %5d s  %3d min %02d s\n", "total", total, total / 60, total % 60 }' "$1" >&2
}
