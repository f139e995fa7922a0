#!/usr/bin/env bash
# Road test of the sample host's remote mode with analysis types: for each list of types,
# `samplehost -l -t TYPES` with the plugin and the kit's models, and remote_client.py feeding
# the inputs twice, each time as another remote host. A stream: every frame is analysed and the
# stream's end line comes last; each client gets the lines of a local run, numbered from 1, and
# the host's own output has every end line; the second stream runs on a channel of its own, its
# targets, tracks and index packets as in a local run, and so does the stream again after one cut
# off short. JPEG pictures: each picture gets one line
# of each type that takes pictures (40, 66), in a local run and remotely, and each client gets
# the lines of the local run (those of each type in their order; the types' lines interleave as
# they come).
# Arguments: TYPE_LISTS PLUGIN KIT INPUTS BUILD_DIR SOURCE_DIR [EMULATOR...]; TYPE_LISTS holds
# lists of types (43, 40,66) apart by spaces, INPUTS one stream or JPEG pictures apart by commas.
set -euo pipefail
type_lists=$1
plugin=$2
kit=$3
IFS=, read -ra inputs <<<"$4"
shift 4
source "$(dirname "${BASH_SOURCE[0]}")/road_test_args.sh"
source "$(dirname "${BASH_SOURCE[0]}")/remote_road_lib.sh"

run_folder "$work" "$plugin" "$kit"
cd "$work"
pictures=0
if [ "$(head -c 3 "${inputs[0]}" | od -An -tx1 | tr -d ' ')" = ffd8ff ]; then pictures=${#inputs[@]}; fi
# The lines of each type in their order, the types one after another.
by_type() { sort -s -t, -k1,1 "$1"; }

for types in $type_lists; do
  local_run "$work" "local_$types.out" -t "$types" "${inputs[@]}"
  if [ "$pictures" -eq 0 ]; then
    end_line="^{\"type\":$types,\"index\":[0-9]*,\"event\":\"end\"}\$"
    tail -n 1 "local_$types.out" | grep -q "$end_line" ||
      { echo "remote: the local run of $types: its last line is no end line"; exit 1; }
  else
    for type in 40 66; do
      case ",$types," in *",$type,"*) ;; *) continue ;; esac
      lines=$(grep -c "^{\"type\":$type," "local_$types.out" || true)
      test "$lines" -eq "$pictures" ||
        { echo "remote: the local run of $types: $lines lines of type $type for $pictures pictures"; exit 1; }
    done
  fi

  serve "$work" -t "$types"
  for round in 1 2; do
    status=0
    python3 "$client" --port "$port" --timeout 120 "${inputs[@]}" >"remote$round.out" 2>"remote$round.err" || status=$?
    test "$status" -eq 0 || { echo "remote: types $types, round $round: status $status"; cat "remote$round.err"; exit 1; }
    if [ "$pictures" -eq 0 ]; then
      diff "local_$types.out" "remote$round.out" || { echo "remote: types $types, stream $round differs"; exit 1; }
    else
      diff <(by_type "local_$types.out") <(by_type "remote$round.out") ||
        { echo "remote: types $types, pictures of round $round differ from the local run"; exit 1; }
    fi
  done
  if [ "$pictures" -eq 0 ]; then
    # A stream cut off after its first 11,000 bytes (15 frames of walking_h264.ps analysed: the
    # detector looks at every second one), then the whole stream: each channel starts as the first
    # one did, and the stream gets the local run's lines.
    head -c 11000 "${inputs[0]}" >cut.ps
    status=0
    python3 "$client" --port "$port" --timeout 120 cut.ps >cut.out 2>cut.err || status=$?
    test "$status" -eq 0 || { echo "remote: types $types, the cut stream: status $status"; cat cut.err; exit 1; }
    status=0
    python3 "$client" --port "$port" --timeout 120 "${inputs[@]}" >after_cut.out 2>after_cut.err || status=$?
    test "$status" -eq 0 || { echo "remote: types $types, after the cut stream: status $status"; exit 1; }
    diff "local_$types.out" after_cut.out || { echo "remote: types $types, the stream after a cut one differs"; exit 1; }
  fi
  stop_server
  if [ "$pictures" -eq 0 ]; then
    ends=$(grep -c "$end_line" server.out || true)
    test "$ends" -eq 4 || { echo "remote: $ends end lines on the sample host's output for four streams"; exit 1; }
  fi
  echo "remote road test of types $types: $(wc -l <"local_$types.out") lines as in the local run, twice"
done
