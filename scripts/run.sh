#!/usr/bin/env bash
# Sets up the machine, builds the service for the device (the default target: the service's
# libraries, the plugins, the tools and the sample host; ./scripts/test.sh builds the tests),
# and runs the sample host: first on the sample program stream (H.264, four seconds), then on
# two JPEG pictures, then object
# detection (type 66) on a picture with a blue and a red square, then scene analysis (type 43)
# on a stream of walking squares with a line rule, then picture classification (type 29) and
# picture features and their comparison (type 13) on the squares picture, then face recognition
# (types 10 and 11) on pictures of bright squares, then face capture (type 3) on a stream of
# bright squares. Every decoded frame, every detection, every analysed frame and every snapshot
# comes out as one JSON line; some pictures are kept as JPEG files in the run folder.
# VEZ_BUILD_DIR chooses the build folder (default build/device).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEZ_BUILD_DIR:-$root/build/device}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" >/dev/null
cmake --build "$build"
echo "built: $(ls "$build"/lib/lib*.so 2>/dev/null | wc -l) service libraries in $build"

# The run folder is the host's working folder: ./AI_lib (the plugins; the service wants at
# least one file there), ./dsp/DSP1.bin (a synthetic DSP image, so that the service runs on
# the main CPU, which decodes), and home/app/AI_log.properties from scripts/AI_log.properties.in
# (the service log goes to a file, warnings and errors only; the console appender is off). A
# healthy run still writes about 290 lines there, nearly all at ERROR: the service's and the
# plugins' start-up notices, which they log at that level, and the loads the service refuses
# while the sample host tries every plugin for each of a run's types (the README's "What it
# prints" tells them). Its two Threshold keys are the ones logthresh sets: `logthresh 2 3`
# there shows every step up to INFO.
run="$build/samplehost-run"
rm -rf "$run/out" "$run/service.log" "$run/model"
# The analysis plugins join ./AI_lib one by one for the later runs and stay there (every plugin
# there is loaded; one that serves none of a run's types is closed again).
rm -f "$run"/AI_lib/libAIVca*.so
mkdir -p "$run/AI_lib" "$run/dsp" "$run/home/app" "$run/out"
if [ -z "$(ls -A "$run/AI_lib")" ]; then
  echo "Analysis plugins (libAIVca*.so) go into this folder." >"$run/AI_lib/README"
fi
# The network connect plugin, for the sample host's remote mode (samplehost -l).
cp "$build/lib/libAICDevNet.so" "$run/AI_lib/"
# The log file is named relative to the working folder, so a copy of the run folder logs into
# its own service.log.
sed "s|@SERVICE_LOG@|service.log|" "$root/scripts/AI_log.properties.in" >"$run/home/app/AI_log.properties"

# The plugins are opened by their bare file names: ./AI_lib must be on the loader's path.
if [ "$(uname -m)" = armv7l ]; then
  device=(env LD_LIBRARY_PATH=./AI_lib)
else
  device=(qemu-arm -L / -E LD_LIBRARY_PATH=./AI_lib)
fi
cd "$run"
"${device[@]}" "$build/bin/vez_dspimage" dsp/DSP1.bin
export AI_HOME_ROOT="$run"

echo "== program stream: tools/samplehost/sample/sample_h264.ps, every 25th frame kept"
"${device[@]}" "$build/bin/samplehost" -o out -k 25 "$root/tools/samplehost/sample/sample_h264.ps"
echo "== JPEG pictures"
testdata="$root/framework/media/demux/testdata"
"${device[@]}" "$build/bin/samplehost" -o out "$testdata/jpeg_q75_64x48.jpg" "$testdata/jpeg_q90_64x48.jpg"

# Object detection: the plugin with its models (synthetic ones from the model kit: a blue
# square is a human, a red one a vehicle) in ./model/FRCNN, on the squares picture.
echo "== object detection (type 66): tools/samplehost/sample/squares_1280x720.jpg"
"${device[@]}" "$build/bin/vez_modelkit" --frcnn .
cp "$build/plugins/objectfind/plugin/out/libAIVcaObjectfind.so" AI_lib/
"${device[@]}" "$build/bin/samplehost" -t 66 -o out "$root/tools/samplehost/sample/squares_1280x720.jpg"

# Scene analysis: the scene plugin with its models (synthetic ones from the model kit: the
# colour-square detector in 32-pixel cells in ./model/ped/FRCNN, the picture and 3D
# classifiers in ./model/ped/CLS, the feature model in ./model/ped/OFG), on the walking-squares
# stream: one line per analysed frame with its tracked targets and the length of the index
# packet it carries, and the alarm of a line rule.
echo "== scene analysis (type 43): tools/samplehost/sample/walking_h264.ps"
"${device[@]}" "$build/bin/vez_modelkit" --ped .
cp "$build/plugins/scenewatch/out/libAIVcaScenewatch.so" AI_lib/
# A line rule across the lower square's path: the frame in which the square crosses it carries
# the alarm, and its scene JPEG is kept in ./out.
"${device[@]}" "$build/bin/samplehost" -t 43 -R 0.2,0.55,0.2,0.95 -o out "$root/tools/samplehost/sample/walking_h264.ps"
# Picture classification: the same plugin with its picture classifier (also from vez_modelkit
# --ped) on the squares picture, its blue and its red square as targets: one line per square
# with its class (blue 0, red 1) and score.
echo "== picture classification (type 29): tools/samplehost/sample/squares_1280x720.jpg"
"${device[@]}" "$build/bin/samplehost" -t 29 -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222 \
  "$root/tools/samplehost/sample/squares_1280x720.jpg"
# Picture features: the same plugin with its picture classifier and feature model (also from
# vez_modelkit --ped) on the squares picture, its blue and its red square as targets: the
# features of both, the blue square's added to a library as a model, and both compared with
# that library.
echo "== picture features (type 13): tools/samplehost/sample/squares_1280x720.jpg"
"${device[@]}" "$build/bin/samplehost" -t 13 -b 0.1875,0.3889,0.125,0.2222 -b 0.6875,0.3889,0.125,0.2222 \
  "$root/tools/samplehost/sample/squares_1280x720.jpg"

# Face recognition: the recognition plugin with the kit's face models (a bright 64-pixel square
# is a face; its brightness tells identities apart) in ./model/DFR. Three pictures are
# enrolled into the library "samplehost" under their stems, then a fresh picture of bob is
# analysed (type 10) and its face looked up (type 11): bob comes first. The capture plugin
# joins it in ./AI_lib: the face libraries run on the engine copy of the first of them loaded.
faces="$root/tools/samplehost/sample/faces"
echo "== face recognition (types 10 and 11): tools/samplehost/sample/faces"
"${device[@]}" "$build/bin/vez_modelkit" --face .
cp "$build/plugins/facerecog/out/libAIVcaFacerecog.so" "$build/plugins/facecapture/out/libAIVcaFacecapture.so" AI_lib/
"${device[@]}" "$build/bin/samplehost" -t 10,11 -e "$faces/alice.jpg" -e "$faces/bob.jpg" -e "$faces/carol.jpg" \
  "$faces/bob_again.jpg"

# Face capture: the capture plugin with the kit's face models (./model/FD, also from
# vez_modelkit --face: a bright 32-pixel cell is a face, a brighter one a better shot) on a
# ten-second stream in which three faces enter, one steps across and all leave: one line per
# snapshot (an interim one after 25 frames of a track, the final one when it ends) with the
# track's best face; the full-frame and face-crop JPEGs go into out/.
echo "== face capture (type 3): tools/samplehost/sample/capture_faces_h264.ps"
"${device[@]}" "$build/bin/samplehost" -t 3 -o out "$root/tools/samplehost/sample/capture_faces_h264.ps"
echo "kept pictures: $run/out; service log: $run/service.log"
echo "remote mode: see the README (samplehost -l and tools/samplehost/remote_client.py)"
