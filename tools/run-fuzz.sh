#!/bin/bash
# Runs every fuzz target of a fuzz build for a while, JOBS of them at a time:
#
#   tools/run-fuzz.sh BUILD_DIR SECONDS JOBS [SEED]
#
# Each target BUILD_DIR/bin/<name>_fuzz runs for SECONDS on a working corpus,
# BUILD_DIR/corpus/<name>/, seeded from tests/fuzz/corpus/<name>/; findings land in
# BUILD_DIR/findings/. SEED fixes libFuzzer's seed, so that a short run repeats the same inputs.
#
# The targets in LINE_TARGETS read a line or a file of lines: they try inputs up to 1 MiB, and
# start from one more seed, their first seed's first line repeated into a single line of 1 MiB.
# The others read binary files whose every field is bounded (pictures, sounds, MIDI files, the
# install list) or the settings' XML: they keep 64 KiB, where a larger input only makes each
# run slower. Each target's output is printed whole once it ends; the first target that fails
# fails the run, after the running ones have ended.
set -uo pipefail

LINE_TARGETS="BRegexp CommentIniFile Compute ControlLines Css CsvData HtmlDocument LineFramer
ListMode MacroRequest MapRecords SetupIni TagToHtml"
LONG_LINE=1048576
SHORT=65536

build=$1 seconds=$2 jobs=$3 seed=${4:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/findings" "$build/fuzz-logs"

# The seed of one line of LONG_LINE bytes (the last one its line break) for target $1, in $2.
long_line_seed() {
    local first line
    first=$(find "$source_dir/tests/fuzz/corpus/$1" -type f | LC_ALL=C sort | head -n 1)
    mkdir -p "$2"
    {
        line=$(head -n 1 "$first" 2>/dev/null | tr -d '\r\n')
        [ -n "$line" ] || line=a
        yes -- "$line" | tr -d '\n' | head -c $((LONG_LINE - 1))
        printf '\n'
    } > "$2/long-line"
}

run_one() {
    local name=$1 max_len=$SHORT extra=()
    case " $(echo $LINE_TARGETS) " in
    *" $name "*)
        max_len=$LONG_LINE
        long_line_seed "$name" "$build/long-line/$name"
        extra=("$build/long-line/$name")
        ;;
    esac
    mkdir -p "$build/corpus/$name"
    {
        echo "== $name ($seconds s, inputs up to $max_len bytes)"
        "$build/bin/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
            -rss_limit_mb=4096 -print_final_stats=1 ${seed:+-seed=$seed} \
            -artifact_prefix="$build/findings/$name-" \
            "$build/corpus/$name" "$source_dir/tests/fuzz/corpus/$name" "${extra[@]}" 2>&1
        status=$?
        [ $status -eq 0 ] || echo "== $name FAILED (exit status $status)"
        exit $status
    } > "$build/fuzz-logs/$name.log"
}

failed=0
running=0
finish_one() {
    local pid=${pids[0]} name=${names[0]}
    wait "$pid" || failed=1
    cat "$build/fuzz-logs/$name.log"
    pids=("${pids[@]:1}") names=("${names[@]:1}")
    running=$((running - 1))
}

pids=() names=()
for program in "$build"/bin/*_fuzz; do
    name=$(basename "$program" _fuzz)
    [ $failed -eq 0 ] || break
    while [ $running -ge "$jobs" ]; do finish_one; done
    run_one "$name" &
    pids+=($!) names+=("$name")
    running=$((running + 1))
done
while [ $running -gt 0 ]; do finish_one; done
exit $failed
