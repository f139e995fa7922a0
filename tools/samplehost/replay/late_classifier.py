#!/usr/bin/env python3
"""Turns the lines of a scene run (samplehost -t 43) into those of the same run whose classifier
answered only after the stream's end, as a loaded machine gives it: no target classified (class
3), and each alarm, taken out of its frame's line, in a line of its own at the stream's end
(state 1, no targets, class 3, level 1) just before the end line, its kept scene JPEG named
after that line and JPEG_LENGTH bytes long.

  late_classifier.py JPEG_LENGTH < RUN_LINES > LATE_LINES"""

import json
import sys

jpeg_length = int(sys.argv[1])
lines = [json.loads(text) for text in sys.stdin.read().split("\n") if text]
end = lines.pop()
alarms = []
out = []
for line in lines:
    for target in line["targets"]:
        target["class"] = 3
    if "alarm" in line:
        alarms.append(line.pop("alarm"))
        line.pop("file", None)
    out.append(line)
for alarm in alarms:
    index = len(out) + 1
    alarm.update({"class": 3, "level": 1, "jpeg": jpeg_length, "objectJpeg": 0})
    own = dict(out[-1], index=index, state=1, targets=[], packet=0, alarm=alarm)
    own["file"] = f"out/type43_{index:06d}.jpg"
    out.append(own)
end["index"] = len(out) + 1
for line in out + [end]:
    print(json.dumps(line, separators=(",", ":")))
