#!/bin/sh
# Starts the client against the local demo world:
#
#   tools/run-demo.sh BUILD_DIR
#
# 1. starts the demo world server (BUILD_DIR/bin/karvel-demoworld) on 127.0.0.1, port 20017
#    (or a free port when that one is taken), with the sample scenario;
# 2. registers the demo character "旅人" for it when the program folder has no character
#    folder yet (a folder registered by an earlier run is pointed at the server's port);
# 3. serves the demo's data updates (BUILD_DIR/bin/karvel-demoweb with the archives of
#    karvel-updategen) on 127.0.0.1 and points the program folder's unew.ini at them, so that
#    the updater the client starts (bin/KarvelUpdate) finds them;
# 4. starts the client (BUILD_DIR/stage/Karvel) and waits for it; the servers stop with it.
#
# The program folder is BUILD_DIR/stage, or the folder KARVEL_ROOT names. Pick the demo
# character from the Character menu: it opens in a tab and connects.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$1
here=$(cd "$(dirname "$0")" && pwd)
client="$build/stage/Karvel"
server="$build/bin/karvel-demoworld"
webserver="$build/bin/karvel-demoweb"
updategen="$build/bin/karvel-updategen"
root=${KARVEL_ROOT:-"$build/stage"}
scenario="$here/demoworld/sample.scenario"
demo_name="旅人"
demo_folder="$root/$demo_name.chara"
demo_mark="$demo_folder/.karvel-demo"

for program in "$client" "$server"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is not built" >&2
        exit 1
    fi
done

log=$(mktemp "${TMPDIR:-/tmp}/karvel-demoworld.XXXXXX")
web_dir=$(mktemp -d "${TMPDIR:-/tmp}/karvel-demoweb.XXXXXX")
server_pid=
web_pid=
client_pid=
cleanup() {
    if [ -n "$client_pid" ]; then
        kill "$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$web_pid" ]; then
        kill "$web_pid" 2>/dev/null || true
        wait "$web_pid" 2>/dev/null || true
    fi
    rm -f "$log"
    rm -rf "$web_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the server on port $1; sets `port` to the port it listens on (empty when it failed).
start_server() {
    port=
    : >"$log"
    "$server" --port "$1" --scenario "$scenario" --quiet >"$log" 2>&1 &
    server_pid=$!
    tries=0
    while [ $tries -lt 50 ]; do
        port=$(sed -n 's/^karvel-demoworld: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] && return 0
        if ! kill -0 "$server_pid" 2>/dev/null; then
            wait "$server_pid" 2>/dev/null || true
            server_pid=
            return 0
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
}

start_server 20017
if [ -z "$port" ]; then
    start_server 0
fi
if [ -z "$port" ]; then
    echo "$0: the demo world server did not start:" >&2
    cat "$log" >&2
    exit 1
fi
echo "The demo world listens on 127.0.0.1:$port."

# The demo character: registered once, and kept pointing at this run's server.
mkdir -p "$root"
root=$(cd "$root" && pwd)
demo_folder="$root/$demo_name.chara"
demo_mark="$demo_folder/.karvel-demo"
has_character=no
for folder in "$root"/*.chara; do
    [ -d "$folder" ] && has_character=yes && break
done
if [ "$has_character" = no ] || [ -f "$demo_mark" ]; then
    umask 077
    mkdir -p "$demo_folder"
    printf 'DEMO-%s\r\n127.0.0.1 %s\r\n' "$(id -u)" "$port" >"$demo_folder/.qorrc"
    echo "This folder was registered by tools/run-demo.sh for the demo world." >"$demo_mark"
    [ "$has_character" = no ] && echo "Registered the demo character $demo_name in $root."
fi

# The demo's data updates: two archives with a fixed date, so that one install brings them up
# to date. unew.ini is written once (and marked); later runs only point it at this run's port.
if [ -x "$webserver" ] && [ -x "$updategen" ] && "$updategen" "$web_dir/archives"; then
    touch -d '2026-01-01 00:00:00 UTC' "$web_dir/archives/chip.zip" "$web_dir/archives/bgm.zip"
    "$webserver" --root "$web_dir/archives" >"$web_dir/log" 2>&1 &
    web_pid=$!
    web_port=
    tries=0
    while [ -z "$web_port" ] && [ $tries -lt 50 ] && kill -0 "$web_pid" 2>/dev/null; do
        sleep 0.1
        web_port=$(sed -n 's/^karvel-demoweb: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$web_dir/log")
        tries=$((tries + 1))
    done
    unew="$root/unew.ini"
    unew_mark="$root/.karvel-demo-unew"
    if [ -z "$web_port" ]; then
        echo "$0: the demo update server did not start; the updater finds nothing." >&2
    elif [ ! -e "$unew" ]; then
        printf '[Schedule1]\r\nURL=http://127.0.0.1:%s/chip.zip\r\nTitle=Demo map chips\r\nexOption=chip\\\r\n\r\n[Schedule2]\r\nURL=http://127.0.0.1:%s/bgm.zip\r\nTitle=Demo music\r\nexOption=sound\\bgm\\\r\n' \
            "$web_port" "$web_port" >"$unew"
        echo "This unew.ini was written by tools/run-demo.sh for the demo updates." >"$unew_mark"
        echo "The demo updates are served on 127.0.0.1:$web_port (unew.ini written)."
    elif [ -f "$unew_mark" ]; then
        sed -i "s|^URL=http://127\.0\.0\.1:[0-9]*/|URL=http://127.0.0.1:$web_port/|" "$unew"
        echo "The demo updates are served on 127.0.0.1:$web_port."
    fi
fi

# The client runs in the background so that an interrupt reaches this script at once.
KARVEL_ROOT="$root" "$client" &
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=
exit "$status"
