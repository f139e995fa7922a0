#!/usr/bin/env bash
# Road test of what a claim of the sample host's link channel holds off: `samplehost -l -t 43`
# with the scene plugin and the kit's models, and, many times on the one host, two remote hosts
# that stream without a claim and close their data connections at once (a media head, four
# parts and the end; a media head and at once the end), then a client. Their inputs may still
# be on their way in the host when the client has its claim: each time the client gets as many
# lines as a local run of its own stream, numbered from 1, and the end line last, only once it
# sent its end (a client the strangers' streams keep busy tries again; the targets the lines
# list are the scene road tests' concern). Then a media head naming a claim given back is refused
# and holds nothing: the next client is served at once. Then a client that claims without naming
# its claim in its media head is told why the head is refused, and its giving back with another
# token is refused (its claim holds). Then clients that would send what the host's types do not take are
# refused at once: pictures to -t 43, a stream to -t 40. Last,
# with -t 40, a picture of a remote host without the claim that comes while another one holds
# it is refused, and the holder's result connection gets its own picture's line only.
# Arguments: PLUGIN BUILD_DIR SOURCE_DIR [EMULATOR...]
set -euo pipefail
plugin=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"
source "$(dirname "${BASH_SOURCE[0]}")/remote_road_lib.sh"

run_folder "$work" "$plugin" --ped
cd "$work"
sample="$src/tools/samplehost/sample"
stream="$sample/tiny_64x64_h264.ps"
local_run "$work" local.out -t 43 "$stream"
serve "$work" -t 43

# strangers: the two remote hosts without a claim, each on a data connection of its own.
strangers() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$src/tools/samplehost" python3 - "$port" "$stream" <<'PY'
import sys
import remote_client as rc

class Args:
    host, port, timeout = "127.0.0.1", int(sys.argv[1]), 30.0

stream = open(sys.argv[2], "rb").read()
for parts in (4, 0):
    data = rc.open_role(Args(), rc.CMD_START_SEND)
    rc.expect_ok(data, "data connection")
    rc.send_frame(data, rc.stream_head(0))
    for at in range(0, parts * rc.CHUNK, rc.CHUNK):
        chunk = stream[at:at + rc.CHUNK]
        rc.send_frame(data, rc.data_info(rc.BIT_STREAM, rc.FORMAT_BIT_STREAM, chunk) + chunk)
    rc.send_frame(data, rc.data_info(rc.DATA_END))
    data.close()
PY
}

rounds=10
for round in $(seq "$rounds"); do
  strangers
  deadline=$((SECONDS + 120))
  while :; do
    status=0
    python3 "$client" --port "$port" --timeout 60 "$stream" >"client$round.out" 2>"client$round.err" || status=$?
    [ "$status" -eq 3 ] && [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.5
  done
  test "$status" -eq 0 || { echo "remote: round $round: the client ended with $status"; cat "client$round.err"; exit 1; }
  test "$(wc -l <"client$round.out")" -eq "$(wc -l <local.out)" -a "$(tail -n 1 "client$round.out")" = "$(tail -n 1 local.out)" ||
    { echo "remote: round $round: the client's lines are not its stream's"; cat "client$round.out"; exit 1; }
done

# A remote host whose claim it gave back sends a media head naming it: the head is refused as it
# comes, as one naming another claim, and holds nothing: the next client is given the channel at
# once (not busy until a stream nobody claimed is found left).
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$src/tools/samplehost" python3 - "$port" "$work/server.err" <<'PY' ||
import sys
import time
import remote_client as rc

class Args:
    host, port, timeout = "127.0.0.1", int(sys.argv[1]), 60.0

claim = rc.Claim(Args(), rc.FEED_STREAM)
token = claim.token
claim.close()
data = rc.open_role(Args(), rc.CMD_START_SEND)
rc.expect_ok(data, "data connection")
rc.send_frame(data, rc.stream_head(token))
said = "a media head on link channel 0 refused: no claim holds the channel, and the media head names a claim"
deadline = time.monotonic() + 180
while said not in open(sys.argv[2]).read():
    if time.monotonic() > deadline:
        sys.exit("the host did not refuse, within 180 s, a media head naming a claim given back")
    time.sleep(0.2)
data.close()
PY
  { echo "remote: a media head naming a claim given back was not refused"; exit 1; }
status=0
python3 "$client" --port "$port" --timeout 60 "$stream" >named_gone.out 2>named_gone.err || status=$?
test "$status" -eq 0 ||
  { echo "remote: the client after a head naming a claim given back ended with $status"; cat named_gone.err; exit 1; }

# A client of the kind that asks for the channel without saying what it sends and does not name
# its claim in its media head (no parameter record): the head is refused, and the client is told
# why on its result connection.
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$src/tools/samplehost" python3 - "$port" <<'PY' ||
import json
import struct
import sys
import remote_client as rc

class Args:
    host, port, timeout = "127.0.0.1", int(sys.argv[1]), 120.0

claim = rc.Claim(Args())
results = rc.open_role(Args(), rc.CMD_START_RECV, rc.LINK_CHANNEL)
rc.expect_ok(results, "result connection")
data = rc.open_role(Args(), rc.CMD_START_SEND)
rc.expect_ok(data, "data connection")
rc.send_frame(data, rc.data_info(rc.DATA_HEADER, media=struct.pack("<IHHHH", 0, 0, 0, 2, 0x100)))
try:
    line = json.loads(rc.read_result(results))
    # Giving back with a token that is not the claim's gives nothing back, and says so.
    wrong = claim.command(rc.HOST_CMD_RELEASE, claim.token ^ 1)[0]
    kept = claim.command(rc.HOST_CMD_CLAIM, claim.token)[0]
except OSError as error:
    sys.exit(f"no line within {Args.timeout} s: {error}")
finally:
    claim.close()
print(line)
if (wrong, kept) != (0x1000005, 0):
    sys.exit(f"a giving back with another token answered {wrong:#x}, the claim's renewal then {kept:#x}")
told = line.get("event") == "error" and line.get("code") == "0x1000000" and "names no claim" in line.get("cause", "")
sys.exit(0 if told else f"not told why the head was refused: {line}")
PY
  { echo "remote: a client that does not name its claim was not told why its media head was refused," \
      "or a giving back with another token was not refused"; exit 1; }
grep -q "a media head on link channel 0 refused: the channel is claimed, and the media head names no claim" server.err ||
  { echo "remote: the host did not say why it refused the media head"; exit 1; }
stop_server

# refused NAME WANT-TEXT INPUT...: a client refused at once with exit status 2, saying why.
refused() {
  local name=$1 want=$2 status=0
  shift 2
  python3 "$client" --port "$port" --timeout 60 "$@" >"$name.out" 2>"$name.err" || status=$?
  test "$status" -eq 2 || { echo "remote: $name: exit status $status, not 2"; cat "$name.err"; exit 1; }
  grep -q "$want" "$name.err" || { echo "remote: $name: \"$want\" not said"; cat "$name.err"; exit 1; }
  test ! -s "$name.out" || { echo "remote: $name: lines came"; exit 1; }
}
serve "$work" -t 43
refused pictures43 "take no JPEG pictures" "$sample/squares_1280x720.jpg"
stop_server
serve "$work" -t 40
refused stream40 "take no program streams" "$stream"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$src/tools/samplehost" python3 - "$port" "$sample/squares_1280x720.jpg" \
  "$work/server.out" "$work/server.err" <<'PY' || { echo "remote: a picture without the claim reached the claim's channel"; exit 1; }
import json
import sys
import time
import remote_client as rc

class Args:
    host, port, timeout = "127.0.0.1", int(sys.argv[1]), 60.0

picture = open(sys.argv[2], "rb").read()

def send_picture(number, token):
    data = rc.open_role(Args(), rc.CMD_START_SEND)
    rc.expect_ok(data, "data connection")
    rc.send_frame(data, rc.data_info(rc.VIDEO_PIC, rc.FORMAT_JPEG, picture, number, with_param=True)
                  + rc.picture_param(number, token) + picture)
    return data

claim = rc.Claim(Args(), rc.FEED_PICTURES)
results = rc.open_role(Args(), rc.CMD_START_RECV, rc.LINK_CHANNEL)
rc.expect_ok(results, "result connection")
stranger = send_picture(7, 0)
# The host deals with the stranger's picture: it refuses it, or (wrongly) prints its line.
deadline = time.monotonic() + 180
while "a picture on link channel 0 refused" not in open(sys.argv[4]).read() and not open(sys.argv[3]).read():
    if time.monotonic() > deadline:
        sys.exit("the host neither refused the picture without the claim nor gave it a line within 180 s")
    time.sleep(0.2)
holder = send_picture(1, claim.token)
line = json.loads(rc.read_result(results))
print(line)
claim.close()
sys.exit(0 if (line["index"], line["frame"]) == (1, 1) else f"the claim's first line is not its picture's: {line}")
PY
stop_server
grep -q "it would send a program stream, which the channel's types do not take" server.err ||
  { echo "remote: the host did not say why it refused the stream"; exit 1; }
echo "remote claims road test: $rounds clients served after remote hosts without a claim, each with its own lines"
