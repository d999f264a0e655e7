#!/usr/bin/env bash
# CI's steps as CI runs them, on a loaded machine: a fresh clone of HEAD in a temporary folder
# runs .ci/run pinned to two cores (taskset) while busy loops keep every other core busy. The
# loops stop whatever happens (they also end by themselves once this script is gone), and the
# verdict and the time are printed at the end.
#
#   tools/ci-under-load.sh [options] [-- command [args...]]
#
#   --cores LIST   the cores CI gets (taskset's list; default 0,1)
#   --busy N       N busy loops on CI's own cores too (default 0: they are CI's alone)
#   --cold         no compiler cache (CCACHE_DISABLE=1), as on a fresh CI machine
#   --here         run in this folder instead of a fresh clone (for a build folder at hand)
#   --keep         keep the clone (it is kept anyway when the run fails)
#   --dir PARENT   where the clone goes (default: $TMPDIR or /tmp)
#   -- command     run this instead of .ci/run (e.g. `-- make tsan-threads`, or with --here
#                  `-- ctest --test-dir build-tsan -R update_Program_test`)
#
# Only what is committed is cloned. The exit status is the command's.
set -uo pipefail

cores=0,1
busy=0
cold=0
here=0
keep=0
parent=${TMPDIR:-/tmp}
command=(.ci/run)

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=${2:?--cores needs a list}; shift 2 ;;
        --busy) busy=${2:?--busy needs a count}; shift 2 ;;
        --cold) cold=1; shift ;;
        --here) here=1; shift ;;
        --keep) keep=1; shift ;;
        --dir) parent=${2:?--dir needs a folder}; shift 2 ;;
        --) shift; [ $# -gt 0 ] || usage; command=("$@"); break ;;
        -h|--help) usage ;;
        *) echo "ci-under-load: unknown option $1" >&2; usage ;;
    esac
done
case $busy in ''|*[!0-9]*) echo "ci-under-load: --busy wants a number" >&2; exit 2 ;; esac
command -v taskset >/dev/null || { echo "ci-under-load: taskset (util-linux) is missing" >&2; exit 2; }

# Every online core, and those that are not CI's.
online=$(cat /sys/devices/system/cpu/online 2>/dev/null || echo "0-$(($(nproc --all) - 1))")
expand() {  # "0-2,5" -> "0 1 2 5"
    local part out=()
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then out+=($(seq "${part%-*}" "${part#*-}")); else out+=("$part"); fi
    done
    echo "${out[@]}"
}
ciCores=" $(expand "$cores") "
otherCores=()
for c in $(expand "$online"); do
    [[ $ciCores == *" $c "* ]] || otherCores+=("$c")
done
for c in $ciCores; do
    [[ " $(expand "$online") " == *" $c "* ]] || { echo "ci-under-load: core $c is not online ($online)" >&2; exit 2; }
done

# The busy loops: plain shell arithmetic, pinned to one core each; each looks every so often
# whether this script still runs and ends when it does not.
loops=()
stopLoops() {
    [ ${#loops[@]} -gt 0 ] || return 0
    kill "${loops[@]}" 2>/dev/null
    wait "${loops[@]}" 2>/dev/null
    loops=()
}
startLoop() {
    taskset -c "$1" sh -c 'while kill -0 '"$$"' 2>/dev/null; do i=0; while [ $i -lt 50000 ]; do i=$((i+1)); done; done' &
    loops+=($!)
}

workdir=$PWD
clone=
cleanup() {
    stopLoops
    if [ -n "$clone" ] && [ "$keep" = 0 ] && [ "${status:-1}" = 0 ]; then
        rm -rf "$clone"
    elif [ -n "$clone" ]; then
        echo "ci-under-load: the clone is kept in $clone"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$here" = 0 ]; then
    head=$(git rev-parse --verify HEAD) || exit 2
    clone=$(mktemp -d "$parent/karvel-ci-XXXXXX") || exit 2
    echo "ci-under-load: cloning $(git log -1 --format='%h %s' "$head") into $clone"
    git clone --quiet --no-checkout "$(git rev-parse --show-toplevel)" "$clone/karvel" &&
        git -C "$clone/karvel" checkout --quiet --detach "$head" || { status=2; exit 2; }
    workdir=$clone/karvel
fi

for c in "${otherCores[@]}"; do startLoop "$c"; done
for c in $ciCores; do
    for ((n = 0; n < busy; n++)); do startLoop "$c"; done
done
echo "ci-under-load: $(printf '%q ' "${command[@]}")on cores $cores; busy loops: ${#otherCores[@]} on the other cores" \
     "(${otherCores[*]:-none}), $busy on each of CI's; load average $(cut -d' ' -f1-3 /proc/loadavg)"

start=$SECONDS
(
    cd "$workdir" || exit 2
    [ "$cold" = 1 ] && export CCACHE_DISABLE=1
    exec taskset -c "$cores" "${command[@]}"
)
status=$?
took=$((SECONDS - start))
load=$(cut -d' ' -f1-3 /proc/loadavg)
stopLoops
if [ "$status" = 0 ]; then verdict=PASSED; else verdict="FAILED (exit $status)"; fi
echo "ci-under-load: $verdict in $took s ($((took / 60)) min $((took % 60)) s); load average at the end $load"
exit "$status"
