"""A small anti-aliased rasteriser for the skin's pictures: shapes as signed distance
functions, paints as functions of the pixel position, composited in premultiplied RGBA, and a
PNG writer. Python's standard library only."""

import math
import struct
import zlib


def hex_color(text, alpha=1.0):
    """'#rrggbb' as (r, g, b, a) floats."""
    text = text.lstrip('#')
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0,
            int(text[4:6], 16) / 255.0, alpha)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def clamp01(v):
    return 0.0 if v < 0.0 else (1.0 if v > 1.0 else v)


def smoothstep(e0, e1, v):
    t = clamp01((v - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


# Paints: functions (x, y) -> (r, g, b, a), straight (not premultiplied) colour.

def solid(color):
    return lambda x, y: color


def _stops_at(stops, t):
    t = clamp01(t)
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, 0.0 if t1 == t0 else (t - t0) / (t1 - t0))
    return stops[-1][1]


def linear(x0, y0, x1, y1, stops):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    return lambda x, y: _stops_at(stops, ((x - x0) * dx + (y - y0) * dy) / length2)


def radial(cx, cy, radius, stops):
    return lambda x, y: _stops_at(stops, math.hypot(x - cx, y - cy) / radius)


def angular(cx, cy, start, stops):
    """Colour by the angle around (cx, cy), clockwise from `start` radians, 0..1 a turn."""
    def paint(x, y):
        a = (math.atan2(y - cy, x - cx) - start) % (2 * math.pi)
        return _stops_at(stops, a / (2 * math.pi))
    return paint


# Shapes: signed distance functions (x, y) -> distance, negative inside.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, thickness):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - thickness / 2.0


def round_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return sdf


def _segment_distance(x, y, ax, ay, bx, by):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    h = clamp01((px * vx + py * vy) / (vx * vx + vy * vy))
    return math.hypot(px - vx * h, py - vy * h)


def polyline(points, thickness):
    """A stroke through `points` with round caps and joins."""
    segments = list(zip(points, points[1:]))
    half = thickness / 2.0

    def sdf(x, y):
        return min(_segment_distance(x, y, a[0], a[1], b[0], b[1]) for a, b in segments) - half
    return sdf


def polygon(points):
    """A filled polygon (even-odd)."""
    n = len(points)

    def sdf(x, y):
        d = min(_segment_distance(x, y, *points[i], *points[(i + 1) % n]) for i in range(n))
        inside = False
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                inside = not inside
        return -d if inside else d
    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def offset(shape, dx, dy):
    return lambda x, y: shape(x - dx, y - dy)


class Canvas:
    """RGBA pixels, premultiplied floats, row by row."""

    def __init__(self, width, height, background=(0.0, 0.0, 0.0, 0.0)):
        self.width, self.height = width, height
        r, g, b, a = background
        self.px = [r * a, g * a, b * a, a] * (width * height)

    def fill(self, paint):
        """Paints every pixel, over what is there."""
        self.draw(lambda x, y: -1.0, paint)

    def draw(self, shape, paint, box=None, soft=1.0, opacity=1.0):
        """Paints `shape` over the canvas. `soft` is the width of the edge's fade in pixels
        (1 = anti-aliasing; more = a blurred edge); `box` (x0, y0, x1, y1) bounds the work."""
        w, h = self.width, self.height
        if box is None:
            box = (0, 0, w, h)
        x0, y0 = max(0, int(math.floor(box[0]))), max(0, int(math.floor(box[1])))
        x1, y1 = min(w, int(math.ceil(box[2]))), min(h, int(math.ceil(box[3])))
        px = self.px
        half = soft / 2.0
        for y in range(y0, y1):
            fy = y + 0.5
            row = y * w
            for x in range(x0, x1):
                fx = x + 0.5
                d = shape(fx, fy)
                if d >= half:
                    continue
                coverage = 1.0 if d <= -half else (half - d) / soft
                if soft > 1.0:
                    coverage = coverage * coverage * (3 - 2 * coverage)
                r, g, b, a = paint(fx, fy)
                a *= coverage * opacity
                if a <= 0.0:
                    continue
                i = (row + x) * 4
                keep = 1.0 - a
                px[i] = r * a + px[i] * keep
                px[i + 1] = g * a + px[i + 1] * keep
                px[i + 2] = b * a + px[i + 2] * keep
                px[i + 3] = a + px[i + 3] * keep

    def png(self, path, alpha=True):
        """Writes the canvas as an 8-bit PNG: RGBA, or RGB over nothing when alpha is False."""
        w, h = self.width, self.height
        raw = bytearray()
        px = self.px
        for y in range(h):
            raw.append(0)
            for x in range(w):
                i = (y * w + x) * 4
                a = px[i + 3]
                if alpha:
                    if a > 0.0:
                        raw += bytes((_byte(px[i] / a), _byte(px[i + 1] / a),
                                      _byte(px[i + 2] / a), _byte(a)))
                    else:
                        raw += b'\0\0\0\0'
                else:
                    raw += bytes((_byte(px[i]), _byte(px[i + 1]), _byte(px[i + 2])))
        color_type = 6 if alpha else 2
        header = struct.pack('>IIBBBBB', w, h, 8, color_type, 0, 0, 0)
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n')
            f.write(_chunk(b'IHDR', header))
            f.write(_chunk(b'IDAT', zlib.compress(bytes(raw), 9)))
            f.write(_chunk(b'IEND', b''))


def _byte(v):
    return int(clamp01(v) * 255.0 + 0.5)


def _chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
