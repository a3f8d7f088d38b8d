# Sourced by scripts/client-cost and scripts/latency: a private virtual sound card, a reference
# server with a fresh user, and the release client pointed at it, all stopped again on exit
# (by their own pids only).
#
# Before sourcing: ROOT (the source tree). After rig_start_*: SCRATCH, PORT, CLIENT (pid).
# rig_start_second_server adds a second server on another loopback address (SERVER2, PORT2,
# ADDRESS2) whose admin lines are written with rig_admin2; RIG_SERVERS, when set, replaces the
# client's server list.

BUILD="${HUSH_PERF_BUILD:-$ROOT/build-release}"
START_TIMEOUT_S=30
SCRATCH=$(mktemp -d /tmp/hush-perf.XXXXXX)
PIDS=()
VSOUND_STARTED=0

rig_cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 100); do
        local alive=0
        for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    if [ "$VSOUND_STARTED" = 1 ]; then
        # the keep-alive streams inherit the lock that "vsound stop" waits for: end them first
        for pid in $(cat "$SCRATCH"/vsound/keepalive_*.pid 2>/dev/null); do
            kill "$pid" 2>/dev/null || true
        done
        HUSH_VSOUND_DIR="$SCRATCH/vsound" timeout 20 "$ROOT/scripts/vsound" stop || true
    fi
    rm -rf "$SCRATCH"
}
trap rig_cleanup EXIT
trap 'exit 130' INT TERM

rig_build() {
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUSH_BENCH=ON >/dev/null
    nice cmake --build "$BUILD" -j2 --target hushdesk hushline-refserver hushline_radio_ico
}

rig_start_sound() {
    export HUSH_VSOUND_DIR="$SCRATCH/vsound"
    "$ROOT/scripts/vsound" start
    VSOUND_STARTED=1
    eval "$("$ROOT/scripts/vsound" env)"
}

# rig_start_server [refserver options...]
rig_start_server() {
    PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    echo "$PASSWORD" | "$BUILD/hushline-refserver" --users "$SCRATCH/users.json" --cost 4 \
        --add-user perf >/dev/null
    "$BUILD/hushline-refserver" --users "$SCRATCH/users.json" --port 0 --no-admin \
        --log "$SCRATCH/server.jsonl" --record-dir "$SCRATCH/recordings" "$@" \
        >"$SCRATCH/server.out" 2>&1 &
    PIDS+=($!)
    PORT=""
    for _ in $(seq $((START_TIMEOUT_S * 10))); do
        PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/server.out")
        [ -n "$PORT" ] && break
        sleep 0.1
    done
    [ -n "$PORT" ] || { echo "the reference server did not start: $(cat "$SCRATCH/server.out")" >&2; exit 1; }
}

# rig_start_client [hushdesk options...]; returns once the server has received audio
rig_start_client() {
    mkdir -p "$SCRATCH/client"
    cp "$BUILD/Radio.ico" "$SCRATCH/client/"
    # (fd 7, the second server's admin FIFO, is not the client's)
    (cd "$SCRATCH/client" && exec 7>&- && QT_QPA_PLATFORM=offscreen exec "$BUILD/hushdesk" \
        --servers "${RIG_SERVERS:-127.0.0.1:$PORT}" --username perf --password "$PASSWORD" "$@") \
        >"$SCRATCH/client.log" 2>&1 &
    CLIENT=$!
    PIDS+=($CLIENT)
    for _ in $(seq $((START_TIMEOUT_S * 10))); do
        grep -qs '"cmd":"feed    "' "$SCRATCH/server.jsonl" "$SCRATCH/server2.jsonl" && return 0
        kill -0 "$CLIENT" 2>/dev/null || { echo "the client ended: $(tail -n 5 "$SCRATCH/client.log")" >&2; exit 1; }
        sleep 0.1
    done
    echo "no audio reached the server within ${START_TIMEOUT_S}s" >&2
    exit 1
}

# rig_start_second_server ADDRESS PORT [refserver options...]: a second reference server with the
# same user file, reading admin lines ("close", "set ...", "quit") from a FIFO that this shell keeps
# open on fd 7, so it can be stopped and started again on the same port (PORT 0: any free one).
rig_start_second_server() {
    ADDRESS2=$1
    local want=$2
    shift 2
    if [ ! -p "$SCRATCH/admin2" ]; then
        mkfifo "$SCRATCH/admin2"
        exec 7<>"$SCRATCH/admin2"
    fi
    : >"$SCRATCH/server2.out"
    "$BUILD/hushline-refserver" --users "$SCRATCH/users.json" --address "$ADDRESS2" --port "$want" \
        --log "$SCRATCH/server2.jsonl" --record-dir "$SCRATCH/recordings2" "$@" \
        <&7 >>"$SCRATCH/server2.out" 2>&1 &
    SERVER2=$!
    PIDS+=($SERVER2)
    PORT2=""
    local escaped=${ADDRESS2//./\\.}
    for _ in $(seq $((START_TIMEOUT_S * 10))); do
        PORT2=$(sed -n "s/.*listening on $escaped:\([0-9]*\).*/\1/p" "$SCRATCH/server2.out" | tail -n1)
        [ -n "$PORT2" ] && break
        kill -0 "$SERVER2" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$PORT2" ] || { echo "the second server did not start: $(cat "$SCRATCH/server2.out")" >&2; exit 1; }
}

rig_admin2() { echo "$*" >&7; }

# Stops the second server by its pid and forgets the pid, so cleanup never signals a reused one.
rig_stop_second_server() {
    kill "$SERVER2" 2>/dev/null || true
    wait "$SERVER2" 2>/dev/null || true
    local kept=() pid
    for pid in "${PIDS[@]}"; do [ "$pid" != "$SERVER2" ] && kept+=("$pid"); done
    PIDS=("${kept[@]}")
}

load_text() { uptime | sed 's/.*load average: *//'; }
