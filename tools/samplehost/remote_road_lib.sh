# Sourced by the remote-mode road tests after road_test_args.sh: run folders, a sample host
# serving a remote host on a free port of 127.0.0.1, and remote_client.py. A failed test shows
# the end of each sample host's messages; every sample host still running at the end is stopped.
client="$src/tools/samplehost/remote_client.py"
work=$(mktemp -d)
servers=()
server_dirs=()

cleanup() {
  local status=$? i
  for i in "${!servers[@]}"; do
    local pid=${servers[$i]} dir=${server_dirs[$i]}
    if [ "$status" -ne 0 ] && [ -f "$dir/server.err" ]; then
      echo "remote: failed ($status); the end of the messages of the sample host in $dir:"
      tail -n 60 "$dir/server.err"
    fi
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      local deadline=$((SECONDS + 30))
      while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# run_folder DIR [PLUGIN KIT]: a run folder with the connect plugin (and PLUGIN) in ./AI_lib,
# the synthetic DSP image and the models of `vez_modelkit KIT`.
run_folder() {
  local dir=$1 plugin=${2:-} kit=${3:-}
  mkdir -p "$dir/AI_lib" "$dir/dsp" "$dir/home/app"
  cp "$build/lib/libAICDevNet.so" "$dir/AI_lib/"
  if [ -n "$plugin" ]; then cp "$plugin" "$dir/AI_lib/"; fi
  (cd "$dir" && "${emulator[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin)
  if [ -n "$kit" ]; then (cd "$dir" && "${emulator[@]}" "$build/bin/vez_modelkit" "$kit" . >/dev/null); fi
}

# local_run DIR OUT ARGS...: the lines of a local run of the sample host in DIR into OUT.
local_run() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && AI_HOME_ROOT="$dir" "${emulator[@]}" "$build/bin/samplehost" "$@") >"$out" 2>"$out.err" ||
    { echo "remote: the local run $* failed"; tail -n 20 "$out.err"; exit 1; }
}

# serve DIR ARGS...: `samplehost -l ARGS` in DIR (its messages in DIR/server.err) on a free
# port of 127.0.0.1, once its connect channel is open; sets `port` and `server`.
serve() {
  local dir=$1
  shift
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$dir" && AI_HOME_ROOT="$dir" AI_NET_PORT=$port AI_NET_ADDR=127.0.0.1 \
    exec "${emulator[@]}" "$build/bin/samplehost" -l "$@" >server.out 2>server.err) &
  server=$!
  servers+=("$server")
  server_dirs+=("$dir")
  # Serving once the channel-use query answers: the emulator on a loaded machine may take a
  # while to start it.
  local deadline=$((SECONDS + 180))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if python3 "$client" --port "$port" --timeout 30 --channels >"$dir/channels.out" 2>/dev/null; then
      break
    fi
    kill -0 "$server" 2>/dev/null || { echo "remote: the sample host in $dir ended"; exit 1; }
    sleep 0.5
  done
  grep -qx "channel 0 in use" "$dir/channels.out" || { echo "remote: no connect channel in $dir"; exit 1; }
}

# stop_server: SIGTERM stops the last sample host started, with status 0.
stop_server() {
  kill -TERM "$server"
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$server" 2>/dev/null; then
    echo "remote: the sample host did not stop on SIGTERM"
    exit 1
  fi
  wait "$server" || { echo "remote: the sample host ended with an error"; exit 1; }
}

# The lines without the names of kept pictures, which are numbered on through the whole time
# the host serves.
unnamed() { sed 's/,"file":"[^"]*"//' "$1"; }
