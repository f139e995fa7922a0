#!/usr/bin/env python3
"""Makes the face stream of the sample host's face capture run (type 3): ten seconds at 12
pictures per second, 960 x 544 (the capture plugin's VCA size, so its detector sees the pictures
as they are), grey, in H.264 inside an MPEG-2 program stream like walking_h264.ps.

The faces are the model kit's synthetic ones (tools/modelkit/face_detect_kit.h): on a ground of
kFaceDark (100) a bright square that fills one 32-pixel cell of the capture detector is one
face; the kit's quality network scores a face by its grey mean, so a brighter face is a better
shot.
  A  cell (6, 4), pictures 0 to 59: brightens from 200 to 240 over its first 40 pictures, so
     its best shot is a late one, then leaves.
  B  steps one cell to the right every 6 pictures along row 11 (cells 2 to 10), pictures 12 to
     65, then leaves.
  C  cell (24, 12), pictures 48 to 107, at kFaceBright (220), then leaves.
The last 12 pictures hold no face.

With --long it writes capture_faces_long_h264.ps instead: 252 pictures, the same faces and one
more late in the stream:
  D  cell (14, 6), pictures 180 to 239, at kFaceBright (220), then leaves. With the plugin's defaults (an interim snapshot after 25
pictures, two snapshots per track) every track gives an interim and a final snapshot.

Run once; the output (capture_faces_h264.ps) is committed next to this script. With --scene
FILE it also writes the faces' cells as a face_track_replay scene (face/track/tests).

With --minutes N FILE it writes FILE instead (not committed): the ten seconds of the short stream
one after another for N minutes, time stamps running on, so that faces keep coming and going:
three tracks every ten seconds (180 in 10 minutes, 540 in 30), each with an interim and a final
snapshot. The memory benchmark (bench/samplehost_memory.sh, MEMORY_TYPE=3) feeds such a stream.
Needs ffmpeg (libx264, matroska) and gst-launch-1.0 with the good and bad plugins
(matroskademux, h264parse, mpegpsmux).
"""
import os
import subprocess
import sys
import tempfile

W, H, FPS, FRAMES, LONG_FRAMES = 960, 544, 12, 120, 252
CELL, DARK = 32, 100


def faces(i, long=False):
    """(label, cell column, cell row, brightness) of the faces in picture i."""
    out = []
    if long and 180 <= i < 240:
        out.append(("D", 14, 6, 220))
    if i < 60:
        out.append(("A", 6, 4, 200 + min(i, 40)))
    if 12 <= i < 66:
        out.append(("B", 2 + (i - 12) // 6, 11, 230))
    if 48 <= i < 108:
        out.append(("C", 24, 12, 220))
    return out


def picture(i, long=False):
    luma = bytearray([DARK]) * (W * H)
    for _, cx, cy, bright in faces(i, long):
        for row in range(cy * CELL, (cy + 1) * CELL):
            luma[row * W + cx * CELL:row * W + (cx + 1) * CELL] = bytes([bright]) * CELL
    return bytes(luma) + bytes([128]) * (W * H // 2)


def write_scene(path):
    with open(path, "w") as f:
        f.write(f"# the faces of make_capture_faces.py as detections of their cells\nsize {W} {H}\n")
        for i in range(FRAMES):
            dets = [f"{label} {cx * CELL / W:.5f} {cy * CELL / H:.5f} {CELL / W:.5f} {CELL / H:.5f} 0.99"
                    for label, cx, cy, _ in faces(i)]
            f.write("frame " + " ".join(dets) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) == 3 and sys.argv[1] == "--scene":
        write_scene(sys.argv[2])
    long = sys.argv[1:] == ["--long"]
    frames = LONG_FRAMES if long else FRAMES
    output = os.path.join(here, "capture_faces_long_h264.ps" if long else "capture_faces_h264.ps")
    pictures = None
    gop = FPS
    if len(sys.argv) == 4 and sys.argv[1] == "--minutes":
        # The short stream's pictures, made once and sent again and again, a key picture at the
        # start of each ten seconds: 30 minutes stay below the 4 MiB a stream channel's input
        # ring holds, so that the sample host hands over the whole stream at once.
        pictures = [picture(i) for i in range(FRAMES)]
        frames = int(sys.argv[2]) * 60 * FPS
        output = os.path.abspath(sys.argv[3])
        gop = FRAMES
    with tempfile.TemporaryDirectory() as work:
        mkv = os.path.join(work, "faces.mkv")
        enc = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{W}x{H}", "-r",
             str(FPS), "-i", "-", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g",
             str(gop), "-bf", "0", "-qp", "10", "-pix_fmt", "yuv420p", mkv],
            stdin=subprocess.PIPE)
        for i in range(frames):
            enc.stdin.write(pictures[i % FRAMES] if pictures else picture(i, long))
        enc.stdin.close()
        if enc.wait() != 0:
            sys.exit("ffmpeg failed")
        # (Matroska keeps every picture's time stamp on the way to the program stream.)
        if gst_has("matroskademux", "h264parse", "mpegpsmux"):
            subprocess.run(
                ["gst-launch-1.0", "-q", "filesrc", f"location={mkv}", "!", "matroskademux", "!", "h264parse", "!",
                 "video/x-h264,stream-format=byte-stream,alignment=au", "!", "mpegpsmux", "!", "filesink",
                 "location=" + output],
                check=True)
        elif pictures:
            # A benchmark's stream without GStreamer's bad plugins: ffmpeg's program stream, which
            # has no map, with one put in (as bench/samplehost_memory.sh does).
            nomap = os.path.join(work, "nomap.ps")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", mkv, "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f",
                            "vob", nomap], check=True)
            add_psm = os.path.join(here, "..", "..", "..", "framework", "media", "demux", "testdata", "add_psm.py")
            subprocess.run([sys.executable, add_psm, nomap, output, "0x1b"], check=True)
        else:
            sys.exit("gst-launch-1.0 with matroskademux, h264parse and mpegpsmux is needed")


def gst_has(*elements):
    try:
        return all(subprocess.run(["gst-inspect-1.0", e], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0 for e in elements)
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    main()
