#!/usr/bin/env bash
# Runs a long build step with its output in a log file, saying on standard error how far it is
# every ${QUORVANTA_PROGRESS_SECONDS:-10} s: the last "[N/M]" step count the log shows, else the
# time so far. On failure the log's last lines follow. Exits with the command's status.
#
# Usage: scripts/with-progress.sh LOG LABEL COMMAND [ARG...]   (the output is appended to LOG)
set -uo pipefail

log="$1" label="$2"
shift 2
interval="${QUORVANTA_PROGRESS_SECONDS:-10}"
[[ "${interval}" =~ ^[1-9][0-9]*$ ]] || interval=10

"$@" >>"${log}" 2>&1 &
child=$!
trap 'kill "${child}" 2>/dev/null' EXIT INT TERM
started=${SECONDS}
said=${SECONDS}
while kill -0 "${child}" 2>/dev/null; do
    sleep 1
    ((SECONDS - said >= interval)) || continue
    said=${SECONDS}
    step="$(grep -aoE '^\[[0-9]+/[0-9]+\]' "${log}" | tail -n1 | tr -d '[]')"
    if [[ -n "${step}" ]]; then
        printf '%s: step %s of %s (%d s)\n' "${label}" "${step%/*}" "${step#*/}" "$((SECONDS - started))" >&2
    else
        printf '%s: working (%d s)\n' "${label}" "$((SECONDS - started))" >&2
    fi
done
wait "${child}"
status=$?
trap - EXIT INT TERM
if [[ ${status} -ne 0 ]]; then
    printf '%s failed (log: %s); last lines:\n' "${label}" "${log}" >&2
    tail -n 40 "${log}" >&2
fi
exit "${status}"
