#!/usr/bin/env bash
# Runs one chat benchmark against the loopback shell of the given build (default build-bench):
#   bench/chat/run.sh ttft [build dir]     time to first token, page against a direct request
#   bench/chat/run.sh stream [build dir]   2,000 tokens into a 1,000-message conversation
# Both bind 127.0.0.1:18081: run them under the shared lock,
#   flock /tmp/qv-18081.lock bench/chat/run.sh ttft build-bench
exec "$(dirname "${BASH_SOURCE[0]}")/../common/page_bench.sh" chat "ttft stream" "$@"
