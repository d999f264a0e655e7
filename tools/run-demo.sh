#!/bin/sh
# Starts the client against the local demo world:
#
#   tools/run-demo.sh BUILD_DIR
#
# 1. starts the demo world server (BUILD_DIR/bin/karvel-demoworld) on 127.0.0.1, port 20017
#    (or a free port when that one is taken), with the sample scenario;
# 2. registers the demo character "旅人" for it when the program folder has no character
#    folder yet (a folder registered by an earlier run is pointed at the server's port);
# 3. serves our home page and the demo's data updates (the archives of karvel-updategen) with
#    BUILD_DIR/bin/karvel-demoweb on 127.0.0.1;
# 4. names the demo world in the program folder's resist.ini for the new-character wizard (a
#    resist.ini that this script did not write is left alone), and points unew.ini at the demo
#    updates for the updater the client starts, bin/KarvelUpdate (likewise);
# 5. starts the client (BUILD_DIR/stage/Karvel) and waits for it; the servers stop with it.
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
web_server="$build/bin/karvel-demoweb"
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
server_pid=
client_pid=
web_pid=
web_root=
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
    [ -n "$web_root" ] && rm -rf "$web_root"
    rm -f "$log"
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

# One web server for the demo: the world's home page and the data updates, the archives with a
# fixed date so that one install brings them up to date.
web_port=
if [ -x "$web_server" ]; then
    web_root=$(mktemp -d "${TMPDIR:-/tmp}/karvel-demoweb.XXXXXX")
    cp "$here/demoworld/home.html" "$web_root/home.html"
    if [ -x "$updategen" ] && "$updategen" "$web_root"; then
        touch -d '2026-01-01 00:00:00 UTC' "$web_root/chip.zip" "$web_root/bgm.zip"
    fi
    web_log="$web_root/.log"
    "$web_server" --root "$web_root" >"$web_log" 2>&1 &
    web_pid=$!
    tries=0
    while [ -z "$web_port" ] && [ $tries -lt 50 ]; do
        web_port=$(sed -n 's/^karvel-demoweb: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$web_log")
        [ -z "$web_port" ] && sleep 0.1
        tries=$((tries + 1))
    done
fi

# The demo world for the new-character wizard: resist.ini (code page 932) names it at this
# run's port, with our home page.
resist="$root/resist.ini"
resist_mark="$root/.karvel-demo-resist"
if [ -x "$web_server" ] && { [ ! -e "$resist" ] || [ -f "$resist_mark" ]; }; then
    url=about:blank
    [ -n "$web_port" ] && url="http://127.0.0.1:$web_port/home.html"
    printf '[デモの世界]\r\nAddress=127.0.0.1\r\nPort=%s\r\nURL=%s\r\nLine1=Karvel の試験用に作られた小さな世界です。\r\nLine2=キャラクターを作ると、案内人が四つの質問をします。\r\n' \
        "$port" "$url" | iconv -f UTF-8 -t CP932 >"$resist.tmp" && mv "$resist.tmp" "$resist"
    echo "This resist.ini was written by tools/run-demo.sh for the demo world." >"$resist_mark"
fi

# The demo's data updates: unew.ini is written once (and marked) in place of a missing one or the
# fresh installation's (which lists no sources); later runs only point it at this run's port.
unew="$root/unew.ini"
unew_mark="$root/.karvel-demo-unew"
if [ -n "$web_port" ] && [ -e "$web_root/chip.zip" ]; then
    if [ ! -e "$unew" ] || { [ ! -f "$unew_mark" ] && ! grep -q '^\[Schedule' "$unew"; }; then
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
