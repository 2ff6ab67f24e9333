"""The skin's pictures, drawn for Kivaro: each function returns the drawn canvas and the texts
to set on it (text needs a font rasteriser, which make_skin.py borrows from ImageMagick)."""

import math
from collections import namedtuple

from raster import (Canvas, angular, circle, hex_color, intersect, linear, polygon, polyline,
                    radial, ring, round_rect, smoothstep, solid, subtract, union)

# A text to set: gravity and offset as ImageMagick's -gravity/-annotate take them.
Text = namedtuple('Text', 'text size color gravity x y')

WHITE = hex_color('#ffffff')
BRAND_DEEP = hex_color('#1e5bd6')
BRAND = hex_color('#2f80ed')
BRAND_LIGHT = hex_color('#3aa0f2')
CYAN = hex_color('#22c3ee')


def _alpha(color, a):
    return color[:3] + (a,)


def logo_mark(canvas, x, y, size):
    """The Kivaro mark: a warm rounded square with a white K."""
    s = size / 24.0
    body = round_rect(x, y, x + size, y + size, 6 * s)
    canvas.draw(body, linear(x, y, x + size, y + size,
                             [(0, hex_color('#ffb13b')), (1, hex_color('#ff5b72'))]),
                (x - 1, y - 1, x + size + 1, y + size + 1))
    canvas.draw(intersect(body, round_rect(x, y, x + size, y + size * 0.5, 0)),
                solid(_alpha(WHITE, 0.14)), (x, y, x + size, y + size))
    stroke = 2.7 * s
    k = union(polyline([(x + 8 * s, y + 6 * s), (x + 8 * s, y + 18 * s)], stroke),
              polyline([(x + 16.5 * s, y + 6 * s), (x + 9.5 * s, y + 12 * s),
                        (x + 16.5 * s, y + 18 * s)], stroke))
    canvas.draw(k, solid(WHITE), (x, y, x + size, y + size))


def soft_spot(canvas, cx, cy, r, color, strength):
    """A large, soft light spot."""
    # Eased towards the rim, so that no edge shows where it ends.
    stops = [(t, _alpha(color, strength * (1 - t) ** 2)) for t in (0, 0.25, 0.5, 0.75, 1)]
    canvas.draw(circle(cx, cy, r), radial(cx, cy, r, stops), (cx - r, cy - r, cx + r, cy + r))


def controller(cx, cy, scale):
    """A game controller silhouette, with its pad and buttons cut out."""
    s = scale
    body = union(round_rect(cx - 75 * s, cy - 32 * s, cx + 75 * s, cy + 28 * s, 30 * s),
                 circle(cx - 50 * s, cy + 22 * s, 28 * s), circle(cx + 50 * s, cy + 22 * s, 28 * s))
    pad = union(round_rect(cx - 58 * s, cy - 6 * s, cx - 30 * s, cy + 6 * s, 3 * s),
                round_rect(cx - 50 * s, cy - 14 * s, cx - 38 * s, cy + 14 * s, 3 * s))
    buttons = union(circle(cx + 44 * s, cy - 10 * s, 6 * s), circle(cx + 44 * s, cy + 10 * s, 6 * s),
                    circle(cx + 34 * s, cy, 6 * s), circle(cx + 54 * s, cy, 6 * s))
    return subtract(subtract(body, pad), buttons)


def bk():
    c = Canvas(680, 410, hex_color('#f6f9fe'))
    c.fill(linear(0, 40, 0, 410, [(0, hex_color('#f8fbff')), (1, hex_color('#e7eff9'))]))
    soft_spot(c, 610, 350, 170, BRAND, 0.10)
    soft_spot(c, 60, 400, 130, CYAN, 0.08)
    soft_spot(c, 330, 120, 150, hex_color('#ffffff'), 0.55)
    c.draw(controller(585, 258, 0.92), solid(_alpha(BRAND_DEEP, 0.06)), (490, 200, 680, 320))
    # Scattered play symbols, very light.
    for shape, box in [
        (ring(92, 112, 11, 3), (78, 98, 106, 126)),
        (polygon([(118, 262), (132, 286), (104, 286)]), (100, 258, 136, 290)),
        (union(polyline([(476, 92), (492, 108)], 3), polyline([(492, 92), (476, 108)], 3)),
         (470, 86, 498, 114)),
        (subtract(round_rect(36, 190, 58, 212, 3), round_rect(39.5, 193.5, 54.5, 208.5, 1)),
         (32, 186, 62, 216)),
    ]:
        c.draw(shape, solid(_alpha(BRAND, 0.10)), box)

    # The title band.
    c.draw(round_rect(-10, 0, 690, 40, 0), linear(0, 0, 680, 0, [
        (0, BRAND_DEEP), (0.6, BRAND), (1, BRAND_LIGHT)]), (0, 0, 680, 40))
    header = round_rect(-10, 0, 690, 40, 0)
    for cx, cy, r in [(560, -30, 80), (648, 44, 46), (420, 52, 30)]:
        c.draw(intersect(circle(cx, cy, r), header), solid(_alpha(WHITE, 0.07)),
               (cx - r, 0, cx + r, 40))
    c.draw(round_rect(-10, 0, 690, 20, 0), solid(_alpha(WHITE, 0.05)), (0, 0, 680, 20))
    c.draw(round_rect(-10, 40, 690, 47, 0),
           linear(0, 40, 0, 47, [(0, hex_color('#1b3f7a', 0.16)), (1, hex_color('#1b3f7a', 0.0))]),
           (0, 40, 680, 47))
    logo_mark(c, 14, 8, 24)
    c.draw(round_rect(104, 14, 105, 27, 0), solid(_alpha(WHITE, 0.45)), (104, 14, 105, 27))

    # A hairline frame, so that the window ends crisply on any desktop.
    frame = hex_color('#c3d1e4')
    for box in [(0, 40, 1, 410), (679, 40, 680, 410), (0, 409, 680, 410)]:
        c.draw(round_rect(box[0], box[1], box[2], box[3], 0), solid(frame), box)
    texts = [
        Text('Kivaro', 17, '#ffffff', 'NorthWest', 46, 9),
        Text('游戏盒子 · 更新', 13, '#e4efff', 'NorthWest', 113, 12),
        Text('Kivaro Games  ·  海量游戏，一键畅玩', 11, '#9aabc4', 'South', 0, 10),
    ]
    return c, texts


def close_glyph(canvas, cx, cy, half, thickness, color):
    canvas.draw(union(polyline([(cx - half, cy - half), (cx + half, cy + half)], thickness),
                      polyline([(cx + half, cy - half), (cx - half, cy + half)], thickness)),
                solid(color))


def btn_close_nor():
    c = Canvas(12, 12)
    close_glyph(c, 6, 6, 4.2, 1.7, _alpha(WHITE, 0.92))
    return c, []


def btn_close_hov():
    c = Canvas(18, 18)
    c.draw(circle(9, 9, 8.6), solid(_alpha(WHITE, 0.22)))
    close_glyph(c, 9, 9, 4.2, 1.7, WHITE)
    return c, []


def btn_close_down():
    c = Canvas(18, 18)
    c.draw(circle(9, 9, 8.6), solid(hex_color('#0b3b8c', 0.40)))
    close_glyph(c, 9, 9, 4.0, 1.7, _alpha(WHITE, 0.88))
    return c, []


def downloading():
    c = Canvas(64, 64)
    c.draw(ring(32, 32, 25, 5.5), solid(_alpha(BRAND, 0.12)))
    head = 0.80
    # The arc runs clockwise from a faded tail to a round head, the way the picture turns.
    c.draw(ring(32, 32, 25, 5.5), angular(32, 32, -math.pi / 2, [
        (0, _alpha(CYAN, 0.0)), (head * 0.5, _alpha(CYAN, 0.75)), (head, _alpha(BRAND, 1.0)),
        (head + 1e-6, _alpha(BRAND, 0.0)), (1, _alpha(BRAND, 0.0))]))
    a = -math.pi / 2 + head * 2 * math.pi
    c.draw(circle(32 + 25 * math.cos(a), 32 + 25 * math.sin(a), 2.75), solid(BRAND))
    return c, []


def downloaded():
    c = Canvas(64, 64)
    green = hex_color('#22c55e')
    c.draw(circle(32, 32, 31.5), radial(32, 32, 31.5, [(0.75, _alpha(green, 0.22)),
                                                       (1, _alpha(green, 0.0))]))
    disc = circle(32, 32, 26)
    c.draw(disc, linear(0, 6, 0, 58, [(0, hex_color('#41de8a')), (1, hex_color('#16a34a'))]))
    c.draw(intersect(disc, round_rect(0, 0, 64, 30, 0)), solid(_alpha(WHITE, 0.10)))
    c.draw(polyline([(20, 33), (28.5, 41.5), (44.5, 24.5)], 5.2), solid(WHITE))
    return c, []


def progress_box():
    c = Canvas(560, 10)
    c.draw(round_rect(0, 0, 560, 10, 5),
           linear(0, 0, 0, 10, [(0, hex_color('#d3deee')), (1, hex_color('#e6edf7'))]))
    return c, []


def progress_bar():
    c = Canvas(560, 10)
    bar = round_rect(0, 0, 560, 10, 5)
    c.draw(bar, linear(0, 0, 560, 0, [(0, hex_color('#2f6ff0')), (1, hex_color('#22bdf0'))]))

    def stripes(x, y):
        return _alpha(WHITE, 0.10 if int((x + y) // 7) % 2 == 0 else 0.0)
    c.draw(bar, stripes)
    c.draw(intersect(bar, round_rect(0, 0, 560, 4.5, 0)), solid(_alpha(WHITE, 0.22)))
    return c, []


# Buttons: a style is (top colour, bottom colour, border, text colour).
STYLES = {
    'green': ('#3ad47f', '#1fa95b', '#178f4b', '#ffffff'),
    'green_hot': ('#4fe08f', '#27b865', '#1a9a52', '#ffffff'),
    'blue': ('#3b93f5', '#1f63dc', '#1a55c0', '#ffffff'),
    'blue_hot': ('#55a6fa', '#2b74ea', '#1f62d0', '#ffffff'),
    'orange': ('#ffad47', '#ff6a3d', '#e85a30', '#ffffff'),
    'orange_hot': ('#ffbe63', '#ff7c4f', '#f0673b', '#ffffff'),
    'outline': ('#ffffff', '#f3f7fc', '#c3d1e4', '#3d5a80'),
    'outline_hot': ('#f2f8ff', '#e4f0ff', '#2f80ed', '#2f80ed'),
}


def button(w, h, style, label, size, radius=6):
    top, bottom, border, ink = STYLES[style]
    c = Canvas(w, h)
    outer = round_rect(0.5, 0.5, w - 0.5, h - 0.5, radius)
    c.draw(outer, solid(hex_color(border)))
    inner = round_rect(1.5, 1.5, w - 1.5, h - 1.5, radius - 1)
    c.draw(inner, linear(0, 0, 0, h, [(0, hex_color(top)), (1, hex_color(bottom))]))
    c.draw(intersect(inner, round_rect(0, 0, w, h * 0.48, 0)), solid(_alpha(WHITE, 0.10)))
    texts = []
    if ink == '#ffffff':
        texts.append(Text(label, size, '#00000033', 'Center', 0, 1))
    texts.append(Text(label, size, ink, 'Center', 0, 0))
    return c, texts


def btn_succ():
    return button(120, 38, 'green', '完成', 16)


def arrow(up):
    c = Canvas(24, 24)
    points = [(7, 14.5), (12, 9.5), (17, 14.5)] if up else [(7, 9.5), (12, 14.5), (17, 9.5)]
    c.draw(polyline(points, 2.2), solid(hex_color('#7b8ca8')))
    return c, []


def check_box(selected):
    c = Canvas(18, 18)
    box = round_rect(1, 1, 17, 17, 3.5)
    if selected:
        c.draw(box, linear(0, 0, 0, 18, [(0, hex_color('#3b93f5')), (1, hex_color('#1f63dc'))]))
        c.draw(polyline([(5, 9.2), (8, 12.2), (13.2, 6.2)], 2.0), solid(WHITE))
    else:
        c.draw(box, solid(hex_color('#aebbd0')))
        c.draw(round_rect(2.2, 2.2, 15.8, 15.8, 2.5), solid(WHITE))
    return c, []


BannerTheme = namedtuple('BannerTheme', 'top bottom accent')


def banner(theme, headline, subline, motif):
    w, h = 800, 320
    c = Canvas(w, h)
    c.fill(linear(0, 0, w, h, [(0, hex_color(theme.top)), (1, hex_color(theme.bottom))]))
    soft_spot(c, 640, 60, 260, hex_color(theme.accent), 0.35)
    soft_spot(c, 120, 330, 220, hex_color('#ffffff'), 0.10)

    # Diagonal light beams, fading in towards the right.
    def beams(x, y):
        band = (x - y * 0.6) % 160
        return _alpha(WHITE, 0.06 * smoothstep(260, 560, x) if band < 46 else 0.0)
    c.draw(round_rect(0, 0, w, h, 0), beams, (260, 0, w, h))
    motif(c)
    logo_mark(c, 60, 56, 28)
    texts = [
        Text('Kivaro', 20, '#ffffff', 'NorthWest', 98, 58),
        Text(headline, 36, '#ffffff', 'NorthWest', 58, 118),
        Text(subline, 17, '#dce8ff', 'NorthWest', 60, 180),
    ]
    return c, texts


def motif_games(c):
    c.draw(controller(610, 170, 1.25), linear(500, 110, 700, 230, [
        (0, _alpha(WHITE, 0.95)), (1, hex_color('#cfe0ff', 0.92))]), (500, 100, 720, 240))
    for shape, color, box in [
        (ring(470, 80, 16, 5), '#ffd166', (448, 58, 492, 102)),
        (polygon([(720, 52), (742, 90), (698, 90)]), '#06d6a0', (694, 48, 746, 94)),
        (union(polyline([(458, 236), (482, 260)], 6), polyline([(482, 236), (458, 260)], 6)),
         '#ff6b8b', (450, 228, 490, 268)),
        (subtract(round_rect(728, 230, 764, 266, 5), round_rect(735, 237, 757, 259, 2)),
         '#a0c4ff', (724, 226, 768, 270)),
    ]:
        c.draw(shape, solid(hex_color(color, 0.9)), box)


def motif_friends(c):
    people = [(560, 150, 44, '#ffd166'), (660, 120, 36, '#06d6a0'), (680, 220, 30, '#ff8fab')]
    for cx, cy, r, color in people:
        c.draw(circle(cx, cy, r + 5), solid(_alpha(WHITE, 0.9)), (cx - r - 6, cy - r - 6,
                                                                   cx + r + 6, cy + r + 6))
        c.draw(circle(cx, cy, r), solid(hex_color(color)), (cx - r - 1, cy - r - 1,
                                                            cx + r + 1, cy + r + 1))
        head = circle(cx, cy - r * 0.22, r * 0.34)
        shoulders = intersect(circle(cx, cy + r * 0.75, r * 0.62), circle(cx, cy, r))
        c.draw(union(head, shoulders), solid(_alpha(WHITE, 0.92)),
               (cx - r, cy - r, cx + r, cy + r))
    # A speech bubble between the friends.
    bubble = union(round_rect(470, 60, 560, 104, 14),
                   polygon([(494, 100), (508, 100), (488, 118)]))
    c.draw(bubble, solid(_alpha(WHITE, 0.95)), (466, 56, 564, 120))
    for x in (495, 515, 535):
        c.draw(circle(x, 82, 5), solid(hex_color('#5b6bd6')), (x - 6, 76, x + 6, 88))


def motif_speed(c):
    bolt = polygon([(640, 40), (560, 176), (620, 176), (590, 290), (700, 130), (636, 130),
                    (676, 40)])
    c.draw(bolt, linear(560, 40, 700, 290, [(0, hex_color('#fff3b0')), (1, hex_color('#ffc94a'))]),
           (556, 36, 704, 294))
    for y, x0, x1 in [(96, 440, 540), (150, 470, 550), (206, 430, 520), (256, 480, 560)]:
        c.draw(polyline([(x0, y), (x1, y)], 7), solid(_alpha(WHITE, 0.55)), (x0 - 4, y - 4,
                                                                          x1 + 4, y + 4))


def motif_done(c):
    green = hex_color('#22c55e')
    c.draw(circle(620, 160, 96), radial(620, 160, 96, [(0.7, _alpha(green, 0.35)),
                                                     (1, _alpha(green, 0.0))]),
           (520, 60, 720, 260))
    c.draw(circle(620, 160, 72), linear(0, 88, 0, 232, [(0, hex_color('#4ee394')),
                                                       (1, hex_color('#16a34a'))]),
           (546, 86, 694, 234))
    c.draw(polyline([(584, 162), (610, 188), (658, 136)], 15), solid(WHITE), (570, 120, 672, 202))
    confetti = [(470, 70, '#ffd166'), (500, 250, '#ff6b8b'), (730, 60, '#a0c4ff'),
                (760, 250, '#06d6a0'), (540, 40, '#ff8fab'), (720, 290, '#ffd166'),
                (455, 170, '#a0c4ff'), (770, 160, '#ffd166')]
    for i, (x, y, color) in enumerate(confetti):
        if i % 2 == 0:
            shape = polyline([(x - 7, y - 4), (x + 7, y + 4)], 5)
        else:
            shape = circle(x, y, 5)
        c.draw(shape, solid(hex_color(color, 0.95)), (x - 10, y - 10, x + 10, y + 10))


THEME_BLUE = BannerTheme('#1b3fae', '#2f8cf0', '#5ad1ff')
THEME_PURPLE = BannerTheme('#3a1f9e', '#7b4df0', '#ff8fd6')
THEME_TEAL = BannerTheme('#0b5c8e', '#13b5c9', '#7af0d0')
THEME_GREEN = BannerTheme('#0f6b4f', '#1fb37a', '#b8f5a0')

# (entry name, drawing, has alpha). All PNG pictures sit under "RES/" in the package.
PNG_PICTURES = [
    ('bk.png', bk, False),
    ('btn_close_nor.png', btn_close_nor, True),
    ('btn_close_hov.png', btn_close_hov, True),
    ('btn_close_down.png', btn_close_down, True),
    ('downloaded.png', downloaded, True),
    ('downloading.png', downloading, True),
    ('progress_box.png', progress_box, True),
    ('progress_bar.png', progress_bar, True),
    ('btn_succ.png', btn_succ, True),
    ('arrow_down.png', lambda: arrow(False), True),
    ('arrow_up.png', lambda: arrow(True), True),
    ('btn_bro_nor.png', lambda: button(100, 42, 'outline', '浏览...', 15), True),
    ('btn_bro_hov.png', lambda: button(100, 42, 'outline_hot', '浏览...', 15), True),
    ('btn_install_nor.png', lambda: button(180, 45, 'blue', '自定义安装', 18), True),
    ('btn_install_hov.png', lambda: button(180, 45, 'blue_hot', '自定义安装', 18), True),
    ('btn_quickinstall_nor.png', lambda: button(180, 45, 'orange', '一键安装', 18), True),
    ('btn_quickinstall_hov.png', lambda: button(180, 45, 'orange_hot', '一键安装', 18), True),
    ('btn_installover_nor.png', lambda: button(140, 45, 'green', '完成', 18), True),
    ('btn_installover_hov.png', lambda: button(140, 45, 'green_hot', '完成', 18), True),
    ('btn_try_nor.png', lambda: button(140, 45, 'blue', '立即体验', 18), True),
    ('btn_try_hov.png', lambda: button(140, 45, 'blue_hot', '立即体验', 18), True),
    ('ck_nor.png', lambda: check_box(False), True),
    ('ck_sel.png', lambda: check_box(True), True),
]

JPEG_PICTURES = [
    ('bg_1.jpg', lambda: banner(THEME_BLUE, '海量精品游戏 一键畅玩', 'Kivaro 游戏盒子，发现你的下一款最爱',
                                motif_games)),
    ('bg_2.jpg', lambda: banner(THEME_PURPLE, '好友组队 语音开黑', '邀请好友，随时随地一起开局',
                                motif_friends)),
    ('bg_3.jpg', lambda: banner(THEME_TEAL, '极速下载 自动更新', '智能加速，你的游戏永远保持最新',
                                motif_speed)),
    ('bg_accom.jpg', lambda: banner(THEME_GREEN, '安装完成', '欢迎来到 Kivaro 游戏盒子，马上开始游戏吧',
                                    motif_done)),
]
