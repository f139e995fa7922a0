#!/usr/bin/env bash
# Road test of the sample host's remote mode, as a new user would run it: the sample host
# serves on a free port of 127.0.0.1 with the connect plugin in ./AI_lib, remote_client.py
# feeds the sample stream three times in a row, and the lines that come back must each time
# equal those of a local run. Then remote hosts meet on the one link channel: two clients
# started together, each either served with exactly its own stream's lines or refused at once;
# a client that comes while another one streams is refused at once; a stream cut off mid-way
# and the next client's stream, numbered from 1 without a line of the stream before. Then a
# stream long enough to fill the socket buffers both ways gives the client all its lines. Last,
# remote hosts that go in the middle of a long stream (killed, or giving their claim back) and
# the client right after each, served at once; and the host stopped while a client streams.
# Arguments: BUILD_DIR SOURCE_DIR [EMULATOR...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"
source "$(dirname "${BASH_SOURCE[0]}")/remote_road_lib.sh"

run_folder "$work"
cd "$work"
export AI_HOME_ROOT="$work"
sample="$src/tools/samplehost/sample"
stream="$sample/sample_h264.ps"
other="$sample/walking_h264.ps"

# Every 25th frame kept, into a folder the host makes.
serve "$work" -o kept -k 25

python3 "$client" --port "$port" --timeout 60 "$stream" >remote.out
local_run "$work" local.out -o kept -k 25 "$stream"

test -s remote.out || { echo "remote: no result lines"; exit 1; }
diff local.out remote.out
grep -q '"event":"end"' remote.out
# The streams after it get the same lines, numbered from 1, each with its end line; their kept
# pictures are numbered on, so that no stream overwrites another's.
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

# Two clients started together, the sample stream (320x240) and the walking squares (800x480):
# each is served with exactly the lines of a local run of its own stream (exit status 0), or
# refused at once without a line (exit status 3); one of them is served.
local_run "$work" local_other.out "$other"
python3 "$client" --port "$port" --timeout 60 "$stream" >both_sample.out 2>both_sample.err &
first=$!
python3 "$client" --port "$port" --timeout 60 "$other" >both_other.out 2>both_other.err &
second=$!
status_sample=0
wait "$first" || status_sample=$?
status_other=0
wait "$second" || status_other=$?
served=0
for name in sample other; do
  eval "status=\$status_$name"
  own=local.out
  if [ "$name" = other ]; then own=local_other.out; fi
  case "$status" in
  0)
    served=$((served + 1))
    diff <(unnamed "$own") <(unnamed "both_$name.out") ||
      { echo "remote: the $name client, served beside another, got lines not its own"; exit 1; }
    ;;
  3)
    grep -q "busy with another remote host" "both_$name.err" ||
      { echo "remote: the $name client refused without saying why"; cat "both_$name.err"; exit 1; }
    test ! -s "both_$name.out" || { echo "remote: the refused $name client got lines"; exit 1; }
    ;;
  *)
    echo "remote: the $name client, started beside another, ended with status $status"
    cat "both_$name.err"
    exit 1
    ;;
  esac
done
test "$served" -ge 1 || { echo "remote: neither of two clients started together was served"; exit 1; }

# A remote host that asks for the channel, feeds 12 of the sample stream's 24 parts and holds
# on; a client that comes meanwhile is refused at once. Then it leaves as an interrupted client
# does: without its stream's end, closing its connections and giving the channel back. The next
# client is served at once and gets the lines of a local run: numbered from 1, none of the
# stream cut off (the frames it left in the decoder among them).
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$src/tools/samplehost" python3 - "$port" "$stream" >holder.out 2>holder.err <<'EOF' &
import os, struct, sys, time
import remote_client as rc

class Args:
    host, port, timeout = "127.0.0.1", int(sys.argv[1]), 30.0

args = Args()
claim = rc.Claim(args)
results = rc.open_role(args, rc.CMD_START_RECV, rc.LINK_CHANNEL)
rc.expect_ok(results, "result connection")
data = rc.open_role(args, rc.CMD_START_SEND)
rc.expect_ok(data, "data connection")
rc.send_frame(data, rc.stream_head(claim.token))
stream = open(sys.argv[2], "rb").read()
for at in range(0, 12 * rc.CHUNK, rc.CHUNK):
    chunk = stream[at:at + rc.CHUNK]
    rc.send_frame(data, rc.data_info(rc.BIT_STREAM, rc.FORMAT_BIT_STREAM, chunk) + chunk)
print("holding", flush=True)
deadline = time.monotonic() + 300
while not os.path.exists("leave") and time.monotonic() < deadline:
    time.sleep(0.1)
data.close()
results.close()
claim.close()
EOF
holder=$!
deadline=$((SECONDS + 120))
until grep -q holding holder.out; do
  kill -0 "$holder" 2>/dev/null || { echo "remote: the holding remote host failed"; cat holder.err; exit 1; }
  [ "$SECONDS" -lt "$deadline" ] || { echo "remote: the holding remote host did not get to hold"; exit 1; }
  sleep 0.2
done
status=0
python3 "$client" --port "$port" --timeout 60 "$other" >meanwhile.out 2>meanwhile.err || status=$?
test "$status" -eq 3 || { echo "remote: a client while another streams: status $status"; cat meanwhile.err; exit 1; }
grep -q "busy with another remote host" meanwhile.err || { echo "remote: the refusal unsaid"; exit 1; }
touch leave
wait "$holder" || { echo "remote: the holding remote host failed"; cat holder.err; exit 1; }
status=0
python3 "$client" --port "$port" --timeout 60 "$stream" >after.out 2>after.err || status=$?
test "$status" -eq 0 || { echo "remote: the client after a stream cut off: status $status"; cat after.err; exit 1; }
diff <(unnamed local.out) <(unnamed after.out) ||
  { echo "remote: the stream after one cut off differs from the local run"; exit 1; }

stop_server

# A long stream whose lines fill the socket buffers long before the client has sent it all:
# 16,000 pictures of 64 x 64 (640 copies of sample/tiny_64x64_h264.ps, each pack padded to some
# 12 kB, 38 MB in all). The device's result sends block until the client reads, and the device
# then takes no more input; the client reads the lines while it sends, so all of them come.
python3 - "$sample/tiny_64x64_h264.ps" long.ps <<'EOF'
import sys
packs = open(sys.argv[1], "rb").read().split(b"\x00\x00\x01\xba")[1:]
padding = b"\x00\x00\x01\xbe" + (10000).to_bytes(2, "big") + b"\xff" * 10000
with open(sys.argv[2], "wb") as out:
    for _ in range(640):
        for pack in packs:
            out.write(b"\x00\x00\x01\xba" + pack + padding)
EOF
serve "$work"
status=0
python3 "$client" --port "$port" --timeout 60 long.ps >long.out 2>long.err || status=$?
test "$status" -eq 0 || { echo "remote: the long stream: status $status"; cat long.err; exit 1; }
frames=$(grep -c '"timestamp"' long.out || true)
test "$frames" -eq 16000 || { echo "remote: the long stream gave $frames frame lines, expected 16000"; exit 1; }
test "$(tail -n 1 long.out)" = '{"type":41,"index":16001,"event":"end"}' ||
  { echo "remote: the long stream's last line is no end line"; tail -n 1 long.out; exit 1; }
stop_server

# A stream of minutes that the device takes in whole (its end among it) long before it has
# analysed it: 100 copies of sample/still_3840x2160_h264.ps (made by make_still.sh), 25,000 4K
# pictures of some hundred bytes each in 2.9 MB. What the device holds of it when its remote host
# goes is dropped, not analysed: the next client is served at once with its own lines, from
# index 1, and no line (nor end line) of the stream before; the host says so as soon as it finds
# the remote host gone, before the next one comes.
python3 - "$sample/still_3840x2160_h264.ps" still.ps <<'EOF2'
import sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for _ in range(100):
        out.write(data)
EOF2
serve "$work"

# start_still NAME: a client streaming still.ps in the background (NAME.out, NAME.err) once it
# has had 20 frame lines (some 3 s on a quiet machine); sets `streaming`.
start_still() {
  python3 "$client" --port "$port" --timeout 120 still.ps >"$1.out" 2>"$1.err" &
  streaming=$!
  local deadline=$((SECONDS + 300))
  until [ "$(grep -c '"timestamp"' "$1.out" || true)" -ge 20 ]; do
    kill -0 "$streaming" 2>/dev/null || { echo "remote: the $1 client ended early"; cat "$1.err"; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "remote: the $1 client had no 20 lines within 300 s"; exit 1; }
    sleep 0.2
  done
}

# served_after NAME WHAT: the client right after a stream cut off gets the lines of a local run.
served_after() {
  local status=0
  python3 "$client" --port "$port" --timeout 60 "$stream" >"$1.out" 2>"$1.err" || status=$?
  test "$status" -eq 0 || { echo "remote: the client after $2: status $status"; cat "$1.err"; exit 1; }
  diff <(unnamed local.out) <(unnamed "$1.out") || { echo "remote: the client after $2 got other lines"; exit 1; }
}

start_still killed
kill -KILL "$streaming"
wait "$streaming" 2>/dev/null || true
deadline=$((SECONDS + 120))
until grep -q "cut off (its remote host has gone)" server.err; do
  [ "$SECONDS" -lt "$deadline" ] ||
    { echo "remote: the host did not find within 120 s that the killed client had gone"; exit 1; }
  sleep 0.2
done
served_after after_kill "a killed one"

start_still given_back
kill -TERM "$streaming"
status=0
wait "$streaming" || status=$?
test "$status" -eq 143 || { echo "remote: the client given SIGTERM ended with status $status"; exit 1; }
grep -q "cut off (its remote host gave the channel back before its end)" server.err ||
  { echo "remote: the claim given back in the middle of a stream is unsaid"; exit 1; }
served_after after_given_back "one that gave its claim back"
ends=$(grep -c '"event":"end"' server.out || true)
test "$ends" -eq 2 || { echo "remote: $ends end lines on the host's output, expected those of the 2 streams served"; exit 1; }

# Ctrl-C while a client streams: the host ends at once, without analysing what it holds.
start_still stopped
kill -INT "$server"
deadline=$((SECONDS + 30))
while kill -0 "$server" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
if kill -0 "$server" 2>/dev/null; then
  echo "remote: the sample host did not end within 30 s of SIGINT while a client streamed"
  exit 1
fi
wait "$server" || { echo "remote: the sample host ended with an error on SIGINT"; exit 1; }
deadline=$((SECONDS + 60))
while kill -0 "$streaming" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
kill -0 "$streaming" 2>/dev/null && { echo "remote: the client did not end within 60 s of the host"; exit 1; }
echo "remote road test: $(wc -l <remote.out) lines as in the local run, $(wc -l <long.out) of a long stream"
