#!/usr/bin/python3
"""Scripted rule scenes for the rule engine and the events they must give.

Run from this folder (Debian python3 with python3-shapely):
    /usr/bin/python3 make_rule_scenes.py > rule_scenes.txt

Each scene lists its rules as the engine takes them, then per frame the ground-truth targets
(fixed ids, a kind: person, vehicle or bag, and a normalised box), then the expected alerts.
The replay answers every classification request before the next frame (person -> class 0,
vehicle -> 1, bag -> raw class 2), so an alert on a not yet classified object comes out one
frame after its event.

Expected events are computed on the 192x112 work grid with the rule polygons imported as the
engine imports them (int((size - 1) * v)): line crossings from shapely half-plane clips of
each box (more than 100 - sensitivity % of the box past the line, counted from the side the
object came from), enter, exit and loiter from Polygon.contains of the box centre, intrusion
from box-polygon intersection areas, and the frame counts of rate x seconds. Crossings,
enter, exit, intrusion and loiter must come within one frame of the expected frame; parking,
running, crowd, left and taken within 12 frames after the frame their threshold is reached.
"""
import math

from shapely.geometry import Point, Polygon, box

W, H, RATE = 192, 112, 12
EV = {"cross": 1, "enter": 2, "exit": 4, "intrusion": 8, "loiter": 16, "parking": 64, "run": 128,
      "crowd": 256, "left": 4096, "taken": 8192}
CLASS = {"person": 0, "vehicle": 1, "bag": 3}


def f32(v):
    return float("%.6f" % v)


def pix_poly(pts):
    return [(min(int((W - 1) * x), W - 1), min(int((H - 1) * y), H - 1)) for x, y in pts]


def pix_box(b):
    x, y, w, h = b
    return box(x * W, y * H, (x + w) * W, (y + h) * H)


def centre(b):
    x, y, w, h = b
    return Point(int((x + w / 2) * W), int((y + h / 2) * H))


class Scene:
    def __init__(self, name, frames):
        self.name = name
        self.frames = frames
        self.rules = []
        self.tracks = {}  # id -> (kind, {frame: box})
        self.expect = []

    def rule(self, rid, event, pts, sens=50, param=0, seconds=0):
        pts = [(f32(x), f32(y)) for x, y in pts]
        self.rules.append(dict(id=rid, event=event, pts=pts, sens=sens, param=param, seconds=seconds))
        return self.rules[-1]

    def track(self, oid, kind, boxes):
        self.tracks[oid] = (kind, {f: tuple(f32(v) for v in b) for f, b in boxes.items()})

    def write(self):
        print("scene", self.name, self.frames)
        for item in getattr(self, "scenery", []):
            print("scenery", *item)
        for r in self.rules:
            coords = " ".join("%s %s" % p for p in r["pts"])
            print("rule", r["id"], EV[r["event"]], r["sens"], r["param"], r["seconds"], len(r["pts"]), coords)
        for f in range(1, self.frames + 1):
            items = []
            for oid, (kind, boxes) in sorted(self.tracks.items()):
                if f in boxes:
                    items.append("%d %s %s %s %s %s" % ((oid, kind) + boxes[f]))
            print("frame", f, len(items), " ".join(items))
        for e in self.expect:
            print("expect", *e)
        print("end")


def path(start, end, first, last, size):
    """Boxes moving linearly from start to end (top-left corners) over frames first..last."""
    out = {}
    n = last - first
    for f in range(first, last + 1):
        t = (f - first) / n if n else 0.0
        out[f] = (start[0] + (end[0] - start[0]) * t, start[1] + (end[1] - start[1]) * t, size[0], size[1])
    return out


def latency_frame(scene, oid, frame, classified):
    """The frame an alert comes out: one later when the object is not yet classified."""
    if oid in classified:
        return frame
    classified.add(oid)
    return frame + 1


def crossing_events(scene, rule, classified):
    p0, p1 = pix_poly(rule["pts"][:2])
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    far = 1e4
    # the two half planes of the line as large polygons
    nx, ny = -dy, dx
    norm = math.hypot(nx, ny)
    nx, ny = nx / norm * far, ny / norm * far
    ux, uy = dx / math.hypot(dx, dy) * far, dy / math.hypot(dx, dy) * far
    side_a = Polygon([(p0[0] - ux, p0[1] - uy), (p0[0] + ux, p0[1] + uy),
                      (p0[0] + ux + nx, p0[1] + uy + ny), (p0[0] - ux + nx, p0[1] - uy + ny)])
    side_b = Polygon([(p0[0] - ux, p0[1] - uy), (p0[0] + ux, p0[1] + uy),
                      (p0[0] + ux - nx, p0[1] + uy - ny), (p0[0] - ux - nx, p0[1] - uy - ny)])
    limit = (100 - rule["sens"]) / 100.0
    for oid, (kind, boxes) in sorted(scene.tracks.items()):
        frames = sorted(boxes)
        origin = side_a if side_a.contains(centre(boxes[frames[0]])) else side_b
        beyond = side_b if origin is side_a else side_a
        fired = False
        for f in frames:
            b = pix_box(boxes[f])
            past = b.intersection(beyond).area / b.area
            if not fired and (past > limit or beyond.contains(b)):
                scene.expect.append((rule["id"], oid, EV["cross"], CLASS[kind], *window(
                    latency_frame(scene, oid, f, classified), 1, 1)))
                fired = True
            if fired and origin.contains(b):  # back on the first side: a new crossing may follow
                fired = False
                origin, beyond = beyond, origin


def window(frame, before, after):
    return frame - before, frame + after


def region_events(scene, rule, classified):
    poly = Polygon(pix_poly(rule["pts"]))
    for oid, (kind, boxes) in sorted(scene.tracks.items()):
        frames = sorted(boxes)
        inside = [poly.contains(centre(boxes[f])) for f in frames]
        run = 0
        for i, f in enumerate(frames):
            back = inside[max(i - 10, 0)]
            if rule["event"] == "enter" and inside[i] and i > 0 and not back and not inside[i - 1]:
                scene.expect.append((rule["id"], oid, EV["enter"], CLASS[kind],
                                     *window(latency_frame(scene, oid, f, classified), 1, 1)))
            if rule["event"] == "exit" and not inside[i] and i > 0 and inside[i - 1]:
                scene.expect.append((rule["id"], oid, EV["exit"], CLASS[kind],
                                     *window(latency_frame(scene, oid, f, classified), 1, 1)))
            if rule["event"] == "loiter":
                run = run + 1 if inside[i] else 0
                if run == RATE * rule["param"] + 1:
                    scene.expect.append((rule["id"], oid, EV["loiter"], CLASS[kind],
                                         *window(latency_frame(scene, oid, f, classified), 1, 1)))
            if rule["event"] == "intrusion":
                b = pix_box(boxes[f])
                share = 100.0 * b.intersection(poly).area / b.area
                run = run + 1 if share > 100 - rule["sens"] else (0 if share < 1 else run)
                if run == RATE * rule["param"] + 1:
                    scene.expect.append((rule["id"], oid, EV["intrusion"], CLASS[kind],
                                         *window(latency_frame(scene, oid, f, classified), 1, 1)))


def threshold_event(scene, rule, oid, frame, classified):
    kind = scene.tracks[oid][0]
    lat = latency_frame(scene, oid, frame, classified) - frame
    scene.expect.append((rule["id"], oid, EV[rule["event"]], CLASS[kind], frame + lat, frame + 12 + lat))


def crowd_events(scene, rule, classified):
    poly = Polygon(pix_poly(rule["pts"]))
    xs = [p[0] for p in pix_poly(rule["pts"])]
    ys = [p[1] for p in pix_poly(rule["pts"])]
    span = (max(xs) - min(xs)) * (max(ys) - min(ys))
    run = 0
    for f in range(1, scene.frames + 1):
        total, largest, largest_id = 0, -1, None
        for oid, (kind, boxes) in sorted(scene.tracks.items()):
            if f in boxes and poly.covers(centre(boxes[f])):  # edges belong to the rule
                x, y, w, h = boxes[f]
                area = int(w * h * W * H)
                total += area
                if area > largest:
                    largest, largest_id = area, oid
        run = run + 1 if span and total / span >= rule["param"] else 0
        if run == RATE * rule["seconds"] + 1:
            threshold_event(scene, rule, largest_id, f, classified)
            return


PERSON = (0.06, 0.2)


def crossing_scene(angle):
    s = Scene("cross_%d" % angle, 90)
    a = math.radians(angle)
    half = 0.42
    # the line through the centre at `angle` degrees from the vertical
    p0 = (0.5 - half * math.sin(a), 0.5 - half * math.cos(a) * 0.9)
    p1 = (0.5 + half * math.sin(a), 0.5 + half * math.cos(a) * 0.9)
    r = s.rule(1, "cross", [p0, p1])
    r["param"] = 0
    # crossing along the line's normal, one person each way
    nx, ny = math.cos(a), -math.sin(a)
    for oid, sign, first in ((1, 1, 1), (2, -1, 20)):
        c0 = (0.5 - sign * 0.3 * nx, 0.5 - sign * 0.3 * ny - 0.05 * sign)
        c1 = (0.5 + sign * 0.3 * nx, 0.5 + sign * 0.3 * ny - 0.05 * sign)
        s.track(oid, "person", path((c0[0] - 0.03, c0[1] - 0.1), (c1[0] - 0.03, c1[1] - 0.1), first, first + 60,
                                    PERSON))
    crossing_events(s, r, set())
    return s


def touch_return_scene():
    s = Scene("touch_return", 80)
    r = s.rule(1, "cross", [(0.5, 0.1), (0.5, 0.9)])
    turn = 0.5 - PERSON[0] * 0.7  # 30 % of the box past the line at most
    go = path((0.2, 0.4), (turn, 0.4), 1, 40, PERSON)
    back = path((turn, 0.4), (0.2, 0.4), 41, 80, PERSON)
    s.track(1, "person", {**go, **back})
    crossing_events(s, r, set())
    return s


def enter_exit_scene():
    s = Scene("enter_exit", 110)
    pts = [(0.4, 0.2), (0.85, 0.25), (0.8, 0.85), (0.45, 0.8)]
    enter = s.rule(1, "enter", pts)
    leave = s.rule(2, "exit", pts)
    s.track(1, "person", {**path((0.05, 0.4), (0.55, 0.42), 1, 50, PERSON),
                          **path((0.55, 0.42), (0.58, 0.45), 51, 70, PERSON),
                          **path((0.58, 0.45), (0.05, 0.5), 71, 110, PERSON)})
    classified = set()
    region_events(s, enter, classified)
    region_events(s, leave, classified)
    return s


def loiter_scene():
    s = Scene("loiter", 110)
    r = s.rule(1, "loiter", [(0.3, 0.2), (0.8, 0.2), (0.8, 0.9), (0.3, 0.9)], param=5)
    def wander(f):
        return (0.5 + 0.1 * math.sin(f / 9.0), 0.4 + 0.08 * math.cos(f / 7.0))
    # walks in from the left (so that a tracker has confirmed it before it is inside), then
    # wanders inside the region
    track = path((0.08, 0.45), wander(16), 1, 16, PERSON)
    for f in range(17, 111):
        track[f] = wander(f) + PERSON
    s.track(1, "person", track)
    region_events(s, r, set())
    return s


def intrusion_scene():
    s = Scene("intrusion", 80)
    r = s.rule(1, "intrusion", [(0.5, 0.15), (0.9, 0.2), (0.85, 0.9), (0.55, 0.85)], param=2)
    s.track(1, "person", {**path((0.1, 0.4), (0.62, 0.42), 1, 35, PERSON),
                          **path((0.62, 0.42), (0.65, 0.45), 36, 80, PERSON)})
    region_events(s, r, set())
    return s


def parking_scene():
    s = Scene("parking", 110)
    r = s.rule(1, "parking", [(0.35, 0.2), (0.9, 0.2), (0.9, 0.95), (0.35, 0.95)], sens=1, param=3)
    car = (0.15, 0.1)
    moving = path((0.06, 0.45), (0.06 + 0.0208 * 30, 0.45), 1, 31, car)  # 4 pixels a frame
    parked = {f: moving[31] for f in range(32, 111)}
    s.track(1, "vehicle", {**moving, **parked})
    # the car stops inside on frame 31; its speed (over the last 12 points) falls below the
    # limit within a few frames; the threshold is reached rate x delay frames later
    threshold_event(s, r, 1, 31 + RATE * r["param"] + 1, set())
    return s


def running_scene():
    s = Scene("running", 90)
    r = s.rule(1, "run", [(0.05, 0.1), (0.95, 0.1), (0.95, 0.95), (0.05, 0.95)], param=0.5, seconds=2)
    s.track(1, "person", path((0.08, 0.2), (0.08 + 3.5 * 40 / W, 0.22), 1, 41, (0.05, 0.15)))  # 3.5 px a frame
    s.track(2, "person", path((0.1, 0.6), (0.5, 0.62), 1, 90, PERSON))  # a walker
    # the runner is inside from its first frame; its speed is above the limit from the second
    first_inside = 2
    threshold_event(s, r, 1, first_inside + RATE * r["seconds"], set())
    return s


def crowd_scene():
    s = Scene("crowd", 110)
    r = s.rule(1, "crowd", [(0.3, 0.2), (0.75, 0.2), (0.75, 0.85), (0.3, 0.85)], param=0.15, seconds=2)
    starts = [(0.05, 0.1), (0.85, 0.1), (0.05, 0.7), (0.85, 0.65)]
    ends = [(0.4, 0.3), (0.5, 0.32), (0.42, 0.5), (0.52, 0.52)]
    sizes = [(0.07, 0.22), (0.06, 0.2), (0.06, 0.21), (0.065, 0.2)]
    for oid, (a, b, size) in enumerate(zip(starts, ends, sizes), start=1):
        s.track(oid, "person", {**path(a, b, 1, 40, size), **{f: (b[0], b[1], size[0], size[1]) for f in
                                                               range(41, 111)}})
    crowd_events(s, r, set())
    return s


BAG = (0.05, 0.07)


def left_scene():
    s = Scene("left", 100)
    r = s.rule(1, "left", [(0.2, 0.2), (0.8, 0.2), (0.8, 0.9), (0.2, 0.9)], param=2)
    s.track(1, "person", path((0.05, 0.35), (0.85, 0.35), 1, 60, PERSON))
    drop = 25
    s.track(2, "bag", {f: (0.45, 0.52, BAG[0], BAG[1]) for f in range(drop, 101)})
    threshold_event(s, r, 2, drop + RATE * r["param"] - 1, set())
    return s


def taken_scene():
    s = Scene("taken", 100)
    r = s.rule(1, "taken", [(0.2, 0.2), (0.8, 0.2), (0.8, 0.9), (0.2, 0.9)], param=2)
    s.track(1, "person", path((0.05, 0.35), (0.85, 0.35), 1, 60, PERSON))
    # the bag is part of the scene (and of the background) until frame 25; from then on its
    # empty place is a foreground blob, reported as target 2
    gone = 25
    s.track(2, "bag", {f: (0.45, 0.52, BAG[0], BAG[1]) for f in range(gone, 101)})
    s.scenery = [(0.45, 0.52, BAG[0], BAG[1], 1, gone - 1)]
    threshold_event(s, r, 2, gone + RATE * r["param"] - 1, set())
    return s


def main():
    scenes = [crossing_scene(0), crossing_scene(45), crossing_scene(80), touch_return_scene(), enter_exit_scene(),
              loiter_scene(), intrusion_scene(), parking_scene(), running_scene(), crowd_scene(), left_scene(),
              taken_scene()]
    for s in scenes:
        s.write()


if __name__ == "__main__":
    main()
