#!/usr/bin/env bash
# Road test of the sample host's remote mode with an analysis type: `samplehost -l -t TYPE`
# with the type's plugin and the kit's models, and remote_client.py feeding a stream twice.
# Every frame is analysed and the stream's end line comes last: each client gets the lines of a
# local run of the type, numbered from 1, and the host's own output has both end lines. The
# second stream runs on a channel of its own, its targets, tracks and index packets as in a local
# run.
# Arguments: TYPE PLUGIN KIT STREAM BUILD_DIR SOURCE_DIR [EMULATOR...]
set -euo pipefail
type=$1
plugin=$2
kit=$3
stream=$4
shift 4
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"
source "$(dirname "${BASH_SOURCE[0]}")/remote_road_lib.sh"

run_folder "$work" "$plugin" "$kit"
cd "$work"
local_run "$work" local.out -t "$type" "$stream"
end_line="^{\"type\":$type,\"index\":[0-9]*,\"event\":\"end\"}\$"
tail -n 1 local.out | grep -q "$end_line" || { echo "remote: the local run's last line is no end line"; exit 1; }

serve "$work" -t "$type"
for round in 1 2; do
  status=0
  python3 "$client" --port "$port" --timeout 120 "$stream" >"remote$round.out" 2>"remote$round.err" || status=$?
  test "$status" -eq 0 || { echo "remote: type $type, stream $round: status $status"; cat "remote$round.err"; exit 1; }
  diff local.out "remote$round.out" || { echo "remote: type $type, stream $round differs from the local run"; exit 1; }
done
stop_server
ends=$(grep -c "$end_line" server.out || true)
test "$ends" -eq 2 || { echo "remote: $ends end lines on the sample host's output for two streams"; exit 1; }
echo "remote road test of type $type: $(wc -l <local.out) lines as in the local run, twice"
