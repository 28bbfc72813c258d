#!/usr/bin/python3
"""Draws the skin's images and the two icons (res/skin/img/..., res/game.ico, res/QVXDownloader.ico).

The outputs are committed, so a build never needs this script; run it after changing a drawing:
    /usr/bin/python3 scripts/draw-skin-images.py
Needs python3-pil. Everything is drawn at four times the size and scaled down, which gives smooth
edges. The backgrounds are flat shapes reduced to a palette: they stay a few kilobytes each,
where gradients would cost tens.
"""
import io
import math
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFilter

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SKIN = os.path.join(ROOT, "res", "skin")
SS = 4  # supersampling factor

W, H = 462, 312
HEADER = 35
BOTTOM = 230  # where the views start

# The layouts' own colours, so that the pictures sit with the buttons.
BLUE = (14, 110, 255)
GREEN = (0, 194, 73)
TRACK = (53, 58, 89)
PANEL = (60, 61, 94)


def rgba(rgb, a=255):
    return tuple(rgb) + (a,)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def canvas(w, h, fill=(0, 0, 0, 0)):
    return Image.new("RGBA", (w * SS, h * SS), fill)


def down(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def save_png(img, rel, colors=None):
    path = os.path.join(SKIN, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if colors:
        # A palette image with an adaptive palette and no dithering: flat areas stay flat and the
        # file stays small. Only opaque images come through here.
        img = img.convert("RGB").quantize(colors=colors, method=Image.MEDIANCUT, dither=Image.NONE)
    img.save(path, optimize=True)
    return path


def ellipse(d, cx, cy, rx, ry, **kw):
    d.ellipse([(cx - rx) * SS, (cy - ry) * SS, (cx + rx) * SS, (cy + ry) * SS], **kw)


def ring(img, cx, cy, rx, ry, width, color, angle=0.0, front_only=False):
    """An orbit: an ellipse outline, tilted by `angle` degrees."""
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    box = [(cx - rx) * SS, (cy - ry) * SS, (cx + rx) * SS, (cy + ry) * SS]
    if front_only:
        d.arc(box, 0, 180, fill=color, width=int(width * SS))
    else:
        d.ellipse(box, outline=color, width=int(width * SS))
    if angle:
        layer = layer.rotate(angle, resample=Image.BICUBIC, center=(cx * SS, cy * SS))
    img.alpha_composite(layer)


def planet(img, cx, cy, r, body, shade, ring_color, angle):
    """The product's emblem: a planet with a tilted ring, the ring's back half behind the planet."""
    ring(img, cx, cy, r * 1.75, r * 0.5, max(1.2, r * 0.09), ring_color, angle)
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    ellipse(d, cx, cy, r, r, fill=rgba(body))
    # A crescent of shade on the lower right gives the body some depth.
    shadow = Image.new("L", img.size, 0)
    sd = ImageDraw.Draw(shadow)
    ellipse(sd, cx, cy, r, r, fill=255)
    ellipse(sd, cx - r * 0.35, cy - r * 0.35, r * 1.05, r * 1.05, fill=0)
    layer.paste(Image.new("RGBA", img.size, rgba(shade)), (0, 0), shadow)
    img.alpha_composite(layer)
    ring(img, cx, cy, r * 1.75, r * 0.5, max(1.2, r * 0.09), ring_color, angle, front_only=True)


def stars(img, points, color):
    d = ImageDraw.Draw(img)
    for x, y, r in points:
        ellipse(d, x, y, r, r, fill=color)


def hills(img, base_y, amplitude, period, phase, color):
    d = ImageDraw.Draw(img)
    pts = [(0, H * SS)]
    for x in range(0, W + 1, 2):
        y = base_y + amplitude * math.sin((x / period) * 2 * math.pi + phase)
        pts.append((x * SS, y * SS))
    pts.append((W * SS, H * SS))
    d.polygon(pts, fill=color)


def logo_mark(img, x, y, size):
    """The small logo in the header, left of the title."""
    planet(img, x + size / 2, y + size / 2, size * 0.3, (255, 255, 255), (200, 210, 235),
           (255, 255, 255, 230), -20)


def background(sky, horizon, glow, body, shade, ring_color, hill_colors, planet_at, star_color, seed):
    img = canvas(W, H, rgba(sky))
    d = ImageDraw.Draw(img)
    # A few broad bands towards the horizon: flat, so the palette keeps them exact.
    bands = 6
    for i in range(bands):
        t = (i + 1) / bands
        y0 = HEADER + (BOTTOM - HEADER) * (i / bands) * 0.9
        d.rectangle([0, y0 * SS, W * SS, H * SS], fill=rgba(mix(sky, horizon, t * 0.8)))
    # A soft glow behind the emblem.
    px, py, pr = planet_at
    for k, a in ((2.7, 0.18), (2.1, 0.3), (1.6, 0.45)):
        ellipse(d, px, py, pr * k, pr * k, fill=rgba(mix(horizon, glow, a)))
    rnd = seed
    pts = []
    for _ in range(26):
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        x = rnd % W
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        y = HEADER + 6 + rnd % (BOTTOM - HEADER - 60)
        if (x - px) ** 2 + (y - py) ** 2 < (pr * 2.9) ** 2:
            continue
        pts.append((x, y, 0.9 + (rnd % 3) * 0.35))
    stars(img, pts, star_color)
    planet(img, px, py, pr, body, shade, ring_color, -18)
    # Layered hills; the last one is the calm band the views sit on.
    for (base, amp, period, phase), color in zip(((172, 10, 260, 0.6), (190, 8, 190, 2.1), (206, 5, 330, 4.0)),
                                                  hill_colors):
        hills(img, base, amp, period, phase, rgba(color))
    d.rectangle([0, 214 * SS, W * SS, H * SS], fill=rgba(hill_colors[-1]))
    logo_mark(img, 12, 9, 18)
    return down(img, W, H)


def backgrounds():
    # Night blue, dusk violet and deep teal; the bottom band matches the progress track's family.
    specs = [
        dict(sky=(20, 23, 44), horizon=(38, 48, 98), glow=(76, 110, 210), body=(96, 150, 255),
             shade=(52, 92, 214), ring_color=(170, 205, 255, 255),
             hill_colors=[(34, 40, 82), (28, 32, 64), (23, 26, 50)], planet_at=(231, 108, 36),
             star_color=(200, 215, 255, 200), seed=7),
        dict(sky=(30, 20, 48), horizon=(74, 42, 104), glow=(170, 92, 200), body=(255, 150, 206),
             shade=(186, 74, 150), ring_color=(255, 214, 236, 255),
             hill_colors=[(56, 36, 84), (42, 28, 66), (30, 22, 50)], planet_at=(318, 104, 34),
             star_color=(255, 220, 245, 200), seed=19),
        dict(sky=(14, 30, 40), horizon=(20, 70, 84), glow=(40, 160, 170), body=(70, 214, 190),
             shade=(24, 150, 140), ring_color=(200, 255, 240, 255),
             hill_colors=[(18, 56, 68), (15, 42, 54), (14, 32, 44)], planet_at=(144, 106, 35),
             star_color=(210, 255, 245, 200), seed=31),
    ]
    for i, spec in enumerate(specs, 1):
        save_png(background(**spec), f"img/bkg/default/bkg{i}.png", colors=96)


def glyphs():
    # Minimize bar, 11×1: soft white, full white when hot, a little dimmer when pushed.
    for state, a in (("normal", 160), ("hover", 255), ("down", 200)):
        img = Image.new("RGBA", (11, 1), (255, 255, 255, a))
        save_png(img, f"img/-{state}.png")
    # Close cross, 9×9.
    for state, a in (("normal", 160), ("hover", 255), ("down", 200)):
        img = canvas(9, 9)
        d = ImageDraw.Draw(img)
        w = int(1.3 * SS)
        d.line([(0.7 * SS, 0.7 * SS), (8.3 * SS, 8.3 * SS)], fill=(255, 255, 255, a), width=w)
        d.line([(8.3 * SS, 0.7 * SS), (0.7 * SS, 8.3 * SS)], fill=(255, 255, 255, a), width=w)
        save_png(down(img, 9, 9), f"img/x-{state}.png")
    # Check box faces, 13×13: an outlined rounded square, and a green one with a tick when selected.
    def box(fill, outline, tick):
        img = canvas(13, 13)
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([0.5 * SS, 0.5 * SS, 12.5 * SS, 12.5 * SS], radius=3 * SS, fill=fill,
                            outline=outline, width=int(1.1 * SS))
        if tick:
            d.line([(3.2 * SS, 6.7 * SS), (5.5 * SS, 9.0 * SS), (9.9 * SS, 4.1 * SS)], fill=(255, 255, 255, 255),
                   width=int(1.6 * SS), joint="curve")
        return down(img, 13, 13)
    save_png(box((255, 255, 255, 0), (255, 255, 255, 190), False), "img/opt-normal.png")
    save_png(box((255, 255, 255, 40), (255, 255, 255, 255), False), "img/opt-hover.png")
    save_png(box(rgba(GREEN), rgba(GREEN), True), "img/opt-selected-normal.png")
    save_png(box(rgba(mix(GREEN, (255, 255, 255), 0.2)), rgba(mix(GREEN, (255, 255, 255), 0.2)), True),
             "img/opt-selected-hover.png")
    # Progress fill, 40×12, stretched over the filled part: blue to cyan, brightest along the middle.
    img = Image.new("RGBA", (40, 12))
    for x in range(40):
        base = mix(BLUE, (64, 214, 255), x / 39)
        for y in range(12):
            lift = 1 - abs(y - 5.5) / 6
            img.putpixel((x, y), rgba(mix(base, (255, 255, 255), 0.25 * lift * lift)))
    save_png(img, "img/process_light.png")
    # Information icon, 16×16: a blue disc with a white "i".
    img = canvas(16, 16)
    d = ImageDraw.Draw(img)
    ellipse(d, 8, 8, 7.6, 7.6, fill=rgba(BLUE))
    ellipse(d, 8, 4.6, 1.15, 1.15, fill=(255, 255, 255, 255))
    d.rounded_rectangle([7.0 * SS, 6.7 * SS, 9.0 * SS, 12.4 * SS], radius=int(0.9 * SS), fill=(255, 255, 255, 255))
    save_png(down(img, 16, 16), "img/msgbox_info.png")
    # Logo, 16×16 (kept in the archive for skins that show it).
    img = canvas(16, 16)
    planet(img, 8, 8, 3.9, (255, 255, 255), (200, 210, 235), (255, 255, 255, 235), -20)
    save_png(down(img, 16, 16), "img/logo.png")


def rounded_tile(size, top, bottom):
    """A square with rounded corners and a vertical two-colour gradient (icons only)."""
    n = size * SS
    grad = Image.new("RGBA", (1, n))
    for y in range(n):
        grad.putpixel((0, y), rgba(mix(top, bottom, y / (n - 1))))
    grad = grad.resize((n, n))
    mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, n - 1, n - 1], radius=int(n * 0.22), fill=255)
    tile = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    tile.paste(grad, (0, 0), mask)
    return tile


def program_icon(size):
    img = rounded_tile(size, (52, 124, 255), (26, 42, 120))
    s = size / 16
    planet(img, size / 2, size / 2, 4.3 * s, (255, 255, 255), (196, 212, 245), (255, 255, 255, 240), -20)
    return down(img, size, size)


def game_icon(size):
    img = rounded_tile(size, (255, 120, 150), (120, 48, 200))
    d = ImageDraw.Draw(img)
    s = size / 48
    white = (255, 255, 255, 255)
    # A game pad: body, two grips, a cross on the left and two buttons on the right.
    d.rounded_rectangle([9 * s * SS, 17 * s * SS, 39 * s * SS, 33 * s * SS], radius=int(8 * s * SS), fill=white)
    ellipse(d, 13 * s, 30 * s, 5.2 * s, 5.6 * s, fill=white)
    ellipse(d, 35 * s, 30 * s, 5.2 * s, 5.6 * s, fill=white)
    pad = (150, 70, 190, 255)
    d.rectangle([14.2 * s * SS, 20.6 * s * SS, 16.8 * s * SS, 28.4 * s * SS], fill=pad)
    d.rectangle([11.6 * s * SS, 23.2 * s * SS, 19.4 * s * SS, 25.8 * s * SS], fill=pad)
    ellipse(d, 31.5 * s, 22.6 * s, 1.9 * s, 1.9 * s, fill=(255, 110, 150, 255))
    ellipse(d, 35.0 * s, 26.4 * s, 1.9 * s, 1.9 * s, fill=pad)
    return down(img, size, size)


def bmp_entry(img):
    """A classic icon image: BITMAPINFOHEADER, 32-bit BGRA rows bottom-up, then the 1-bit AND mask."""
    w, h = img.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, w * h * 4 + h * ((w + 31) // 32) * 4, 0, 0, 0, 0)
    px = img.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(xor) + bytes(mask)


def png_entry(img):
    out = io.BytesIO()
    img.save(out, "PNG", optimize=True)
    return out.getvalue()


def write_ico(path, images):
    """Small sizes as classic bitmaps (every Windows version reads them), large ones as PNG."""
    blobs = [(img.size[0], bmp_entry(img) if img.size[0] <= 48 else png_entry(img)) for img in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for size, blob in blobs:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in blobs:
        out += blob
    with open(path, "wb") as f:
        f.write(out)


def main():
    backgrounds()
    glyphs()
    write_ico(os.path.join(ROOT, "res", "game.ico"), [game_icon(48)])
    write_ico(os.path.join(ROOT, "res", "QVXDownloader.ico"),
              [program_icon(s) for s in (16, 24, 32, 48, 64, 128, 256)])


if __name__ == "__main__":
    sys.exit(main())
