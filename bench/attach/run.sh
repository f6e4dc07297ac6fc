#!/usr/bin/env bash
# Runs one attachment benchmark against the loopback shell of the given build (default build-bench):
#   bench/attach/run.sh pdf [build dir]      a 200-page PDF from the send to its block in the request
#   bench/attach/run.sh typing [build dir]   keystrokes into a 1,000-message chat with the meter shown
# Both bind 127.0.0.1:18081: run them under the shared lock,
#   flock /tmp/qv-18081.lock bench/attach/run.sh pdf build-bench
exec "$(dirname "${BASH_SOURCE[0]}")/../common/page_bench.sh" attach "pdf typing" "$@"
