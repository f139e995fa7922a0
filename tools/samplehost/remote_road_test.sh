#!/usr/bin/env bash
# Road test of the sample host's remote mode, as a new user would run it: the sample host
# serves on a free port of 127.0.0.1 with the connect plugin in ./AI_lib, remote_client.py
# feeds the sample stream three times in a row, and the lines that come back must each time
# equal those of a local run.
# Arguments: BUILD_DIR SOURCE_DIR [EMULATOR...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"

work=$(mktemp -d)
server=""
cleanup() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -f "$work/server.err" ]; then
    echo "remote: failed ($status); the end of the sample host's messages:"
    tail -n 60 "$work/server.err"
    if [ -n "$server" ] && ! kill -0 "$server" 2>/dev/null; then
      local ended=0
      wait "$server" || ended=$?
      echo "remote: the sample host had ended with status $ended"
    fi
  fi
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null || true
    sleep 2
    kill -KILL "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/AI_lib" "$work/dsp" "$work/home/app"
cp "$build/lib/libAICDevNet.so" "$work/AI_lib/"
cd "$work"
"${emulator[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin
export AI_HOME_ROOT="$work"
client="$src/tools/samplehost/remote_client.py"
stream="$src/tools/samplehost/sample/sample_h264.ps"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Every 25th frame kept, into a folder the host makes.
AI_NET_PORT=$port AI_NET_ADDR=127.0.0.1 "${emulator[@]}" "$build/bin/samplehost" -l -o kept -k 25 \
  >server.out 2>server.err &
server=$!

# Serving once the channel-use query answers: the sample host's connect channel is open. The
# emulator on a loaded machine may take a while to start it.
deadline=$((SECONDS + 180))
while [ "$SECONDS" -lt "$deadline" ]; do
  if python3 "$client" --port "$port" --timeout 30 --channels >channels.out 2>/dev/null; then
    break
  fi
  sleep 0.5
done
grep -qx "channel 0 in use" channels.out || { echo "remote: no connect channel"; cat server.err; exit 1; }

python3 "$client" --port "$port" --timeout 60 "$stream" >remote.out
"${emulator[@]}" "$build/bin/samplehost" -o kept -k 25 "$stream" >local.out 2>local.err

test -s remote.out || { echo "remote: no result lines"; exit 1; }
diff local.out remote.out
grep -q '"event":"end"' remote.out
# The streams after it get the same lines, numbered from 1, each with its end line; their kept
# pictures are numbered on, so that no stream overwrites another's.
unnamed() { sed 's/,"file":"[^"]*"//' "$1"; }
for again in 2 3; do
  python3 "$client" --port "$port" --timeout 60 "$stream" >"remote$again.out" ||
    { echo "remote: stream $again did not end"; exit 1; }
  diff <(unnamed local.out) <(unnamed "remote$again.out") ||
    { echo "remote: stream $again differs from the local run"; exit 1; }
done
kept=$(cat remote.out remote2.out remote3.out | grep -o '"file":"[^"]*"' | sort -u | wc -l)
test "$kept" -eq 12 || { echo "remote: $kept different kept pictures named, expected 12"; exit 1; }
for file in $(cat remote.out remote2.out remote3.out | grep -o 'kept/type41_[0-9]*\.jpg'); do
  test -s "$file" || { echo "remote: $file named but not kept"; exit 1; }
done
# Into a file, never a pipe to grep -q: grep leaves at the first match, and a client whose
# output is unbuffered (PYTHONUNBUFFERED) then writes its next line into a closed pipe.
python3 "$client" --port "$port" --timeout 60 --status >status.out
grep -q "^bResetRecvThread " status.out || { echo "remote: no chip status"; cat status.out; exit 1; }

# A picture the service refuses gives its error line and exit status 4; a file of neither kind
# is refused by the client before anything is sent (exit status 2).
status=0
python3 "$client" --port "$port" --timeout 60 "$src/framework/media/demux/testdata/jpeg_arith_64x48.jpg" \
  >refused.out 2>refused.err || status=$?
test "$status" -eq 4 || { echo "remote: a refused picture gave exit status $status"; exit 1; }
grep -q '"event":"error"' refused.out || { echo "remote: no error line for a refused picture"; exit 1; }
printf '\211PNG\r\n\032\n' >picture.png
status=0
python3 "$client" --port "$port" --timeout 10 picture.png >png.out 2>png.err || status=$?
test "$status" -eq 2 || { echo "remote: a PNG gave exit status $status"; exit 1; }
grep -q "neither a JPEG picture nor a program stream" png.err || { echo "remote: the PNG's refusal unsaid"; exit 1; }

kill -TERM "$server"
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$server" 2>/dev/null; then
  echo "remote: the sample host did not stop on SIGTERM"
  exit 1
fi
wait "$server" || { echo "remote: the sample host ended with an error"; exit 1; }
server=""
echo "remote road test: $(wc -l <remote.out) lines as in the local run"
