#!/usr/bin/env bash
# Checks the style of the whole tree: clang-format and clang-tidy on the native code, eslint and
# prettier on the page, shellcheck on the shell scripts. Prints one line per check and the
# findings of the ones that fail; exits non-zero when any check fails.
# clang-tidy reads the compile commands of the build (run ./scripts/setup.sh first).
# LINT_JOBS sets how many clang-tidy processes run at once (default: every core). Names of checks
# as arguments run only those, e.g. `./scripts/lint.sh eslint prettier`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANTA_BUILD_DIR:-$root/build}"
jobs="${LINT_JOBS:-$(nproc)}"
cd "$root"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
log_dir="$(mktemp -d)"
trap 'rm -rf "$log_dir"' EXIT
failed=()

# Runs one check with its output kept aside; shows the output only when the check fails.
check() {
    local name="$1"
    shift
    local started=$SECONDS
    if "$@" >"$log_dir/$name.log" 2>&1; then
        say "lint: $name clean ($((SECONDS - started)) s)"
    else
        say "lint: $name found problems ($((SECONDS - started)) s):"
        cat "$log_dir/$name.log" >&2
        failed+=("$name")
    fi
}

mapfile -t native_files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' \
    'tests/*.h' 'tests/*.c' 'bench/*.cpp' 'bench/*.h' 'bench/*.c')
mapfile -t tidy_files < <(git ls-files -- 'src/*.cpp' 'tests/*.cpp')
mapfile -t shell_files < <(git ls-files -- '*.sh' .ci/run)

# Names the files that clang-format would change (`clang-format -i <file>` fixes one).
clang_format() {
    local status=0
    clang-format --dry-run --Werror "${native_files[@]}" >"$log_dir/clang-format.raw" 2>&1 || status=$?
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' "$log_dir/clang-format.raw" | cut -d: -f1 | sort -u
    return "$status"
}

# Every translation unit of our own that the build compiles, checked in parallel (a process a
# file, each with a log of its own); headers of our own are checked through the files that
# include them, and a finding in a header that many files include is shown once. A unit found
# clean is remembered by what determines the result, so an unchanged one is not checked again
# (scripts/lint-clang-tidy.py). QUORVANTA_LINT_SINCE_BASELINE=1 (set by .ci/run) checks, of the
# units not remembered, only those changed since the last full clean pass (.ci/lint-baseline).
clang_tidy() {
    if [ ! -f "$build_dir/compile_commands.json" ]; then
        echo "no $build_dir/compile_commands.json: run ./scripts/setup.sh first"
        return 1
    fi
    local mode=full
    [ "${QUORVANTA_LINT_SINCE_BASELINE:-0}" != 1 ] || mode=since-baseline
    local logs="$log_dir/clang-tidy"
    mkdir -p "$logs"
    python3 "$root/scripts/lint-clang-tidy.py" "$root" "$build_dir" "$logs" "$jobs" "$mode" "${tidy_files[@]}"
}

eslint() { (cd frontend && npx --no-install eslint --max-warnings 0 .); }
prettier() { (cd frontend && npx --no-install prettier --check --log-level warn .); }
shellcheck_all() { shellcheck -x "${shell_files[@]}"; }

# The OS seam: outside src/core, files reach the file system and start processes only through
# core::FileSystem, core/child_process.h and their kin, so tests can put a failing double in
# their place. Flags standard-library file operations, POSIX file and process calls (written
# `::name(`) and file streams. A comment line is not read. The files below are let through, each
# for its reason; add one only with a reason of its own.
os_seam_allowed=(
    'src/shell/*'                                   # the shells' own windows, dialogs and tray
    src/app/restart.cpp                             # replaces this process with its new copy
    src/bridge/page_services/fs_scope.cpp           # normalizes paths that need not exist yet
    src/commands/document/pdf_worker.cpp            # the worker process reads the descriptor it is given
    src/commands/llama_server/server_record.cpp     # reads /proc to tell whose process a PID is
    src/database/database.cpp                       # creates the database file SQLite then opens
    src/updater/package_install.cpp                 # libarchive writes the package onto the disk
)
os_seam() {
    local fs_ops='remove|remove_all|rename|copy|copy_file|create_directory|create_directories'
    fs_ops+='|create_symlink|create_directory_symlink|exists|status|symlink_status|file_size'
    fs_ops+='|directory_iterator|recursive_directory_iterator|canonical|weakly_canonical'
    fs_ops+='|permissions|resize_file|last_write_time|read_symlink|equivalent|is_regular_file'
    fs_ops+='|is_directory|is_symlink|temp_directory_path|space'
    local posix='open|openat|creat|unlink|unlinkat|rename|renameat|mkdir|mkdirat|rmdir|mkstemp'
    posix+='|mkostemp|mkdtemp|chmod|fchmod|truncate|ftruncate|stat|lstat|fstat|fstatat|opendir'
    posix+='|symlink|readlink|realpath|fopen|popen|fork|vfork|execv|execvp|execve|posix_spawnp?'
    local pattern="(std::filesystem|fs)::($fs_ops)\b|(^|[^_[:alnum:]:])::($posix)\(|"
    pattern+="(^|[^_[:alnum:]:.>])(fopen|popen|mkstemp|mkostemp)\(|std::(i|o)?fstream\b"
    local excluded=(':!src/core/*')
    local allowed
    for allowed in "${os_seam_allowed[@]}"; do excluded+=(":!$allowed"); done
    ! git grep -nE "$pattern" -- 'src/*.cpp' 'src/*.h' "${excluded[@]}" |
        grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'
}

# The HTTP seam: outside src/core, requests go through core::HttpTransfer (and URLs through
# core::RequestUrl), so every transfer has the one policy for protocols, certificates, limits and
# redirects. Flags an include of libcurl's header and any curl_ call. A comment line is not read.
http_seam() {
    local pattern='#[[:space:]]*include[[:space:]]*<curl/|(^|[^_[:alnum:]])curl_[_[:alnum:]]+[[:space:]]*\('
    ! git grep -nE "$pattern" -- 'src/*.cpp' 'src/*.h' ':!src/core/*' |
        grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'
}

# The JSON fence: JSON is the bridge's, so the commands and the stores below it deal in typed
# values only. Flags an include of the JSON library's header and any use of its namespace outside
# the files below. A comment line is not read.
json_seam_allowed=(
    'src/bridge/*'              # the page's wire forms and argument decoders
    src/updater/manifest.cpp    # the update feed's parser reads the release manifest
    'src/core/*.cpp'            # core's JSON texts for its own child and files, behind plain headers
)
json_seam() {
    local pattern='#[[:space:]]*include[[:space:]]*<nlohmann/|(^|[^_[:alnum:]])nlohmann::'
    local excluded=()
    local allowed
    for allowed in "${json_seam_allowed[@]}"; do excluded+=(":!$allowed"); done
    ! git grep -nE "$pattern" -- 'src/*.cpp' 'src/*.h' "${excluded[@]}" |
        grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'
}

declare -A checks=([clang-format]=clang_format [clang-tidy]=clang_tidy [eslint]=eslint
    [prettier]=prettier [shellcheck]=shellcheck_all [os-seam]=os_seam [http-seam]=http_seam
    [json-seam]=json_seam)
chosen=("$@")
[ "${#chosen[@]}" -gt 0 ] || chosen=(clang-format clang-tidy eslint prettier shellcheck os-seam
    http-seam json-seam)
for name in "${chosen[@]}"; do
    if [ -z "${checks[$name]:-}" ]; then
        echo "unknown check: $name (one of: ${!checks[*]})" >&2
        exit 2
    fi
    check "$name" "${checks[$name]}"
done

if [ "${#failed[@]}" -gt 0 ]; then
    say "lint failed: ${failed[*]}"
    exit 1
fi
say "lint clean"
