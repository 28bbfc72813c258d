"""Screenshots of the skin in every language, drawn by the toolkit's preview program under Xvfb.

Each view of the main window and both message boxes are painted in the ten languages (and the start
view once at 144 DPI); the pictures are kept in build/<preset>/screenshots/. Every test checks the
pixels that show the fault it is named for: a control's colour where the layout puts it, text pixels
inside a label, the progress fill's width at a value. The prefix maps "Arial" to a face that covers
the language, as a user's Windows would.
"""
import os
import re
import xml.etree.ElementTree as ElementTree

import pytest

from wineenv import CUES_AS_WINDOWS, REPO, WineEnv, build_dir, preview_ended

Image = pytest.importorskip("PIL.Image")

LANGUAGES = ["en", "zh_CN", "pt", "ru", "tr", "vi", "id", "ko", "th", "zh_TW"]
# Noto Sans CJK covers Latin, Vietnamese, Cyrillic, Chinese and Korean, but not Thai; Garuda covers
# Thai and Latin only.
FACE = {code: "Noto Sans CJK SC" for code in LANGUAGES}
FACE["th"] = "Garuda"
# Noto Sans CJK lacks Turkish letters (dotless i, g with breve): boxes. DejaVu Sans has them.
FACE["tr"] = "DejaVu Sans"

# Layout colours (RGB) the checks look for.
BLUE = (0x0E, 0x6E, 0xFF)
GREEN = (0x00, 0xC2, 0x49)
TRACK = (0x35, 0x3A, 0x59)
BOX = (0x3C, 0x3D, 0x5E)


def texts(language):
    root = ElementTree.parse(REPO / "res" / "skin" / "locale" / f"{language}.xml").getroot()
    return {t.get("id"): t.get("value") for t in root}


# Fixtures ------------------------------------------------------------------------------------------
@pytest.fixture(scope="module")
def screens():
    if not os.environ.get("DISPLAY"):
        pytest.skip("no X display (start Xvfb and set DISPLAY)")
    build = build_dir()
    preview = build / "tests" / "qvx_ui_preview.exe"
    assert preview.exists(), f"{preview} is not built"
    out = build / "screenshots"
    out.mkdir(exist_ok=True)
    env = WineEnv(build / "skin-wine")
    env.create()
    yield Screens(env, preview, out)
    env.stop()


class Screens:
    def __init__(self, env, preview, out):
        self.env, self.preview, self.out = env, preview, out
        self.face = None
        self.dpi = None
        self.backgrounds = 0

    def settings(self, language, dpi):
        face = FACE.get(language, "Noto Sans CJK SC")
        if (face, dpi) == (self.face, self.dpi):
            return
        # Both are read when a process starts, so the next preview run sees them.
        self.env.reg_import(
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
            f"\"Arial\"=\"{face}\"\n\n"
            "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
            f"\"LogPixels\"=dword:{dpi:08x}\n" + CUES_AS_WINDOWS)
        self.face, self.dpi = face, dpi

    def shot(self, name, layout, language, *args, dpi=96):
        """Runs the preview and returns (image, control rectangles by name)."""
        self.settings(language, dpi)
        if layout == "qvxdownloader.xml":
            # The window sets the configured title and one of the three backgrounds at start-up.
            self.backgrounds += 1
            title = "\u661f\u6838\u76d2" if language == "zh_CN" else "Orbitale"
            args = ("--bkimage", f"bkg_layout=img/bkg/default/bkg{self.backgrounds % 3 + 1}.png",
                    "--set", f"title_label={title}") + args
        png = self.out / f"{name}.png"
        if png.exists():
            png.unlink()
        result = self.env.run_preview(self.preview, "--layout", layout, "--lang", language, *args,
                                      "--dump", "--out", self.env.windows_path(png), timeout=120)
        assert png.exists(), f"{png} was not written; {preview_ended(result)}"
        image = Image.open(png).convert("RGB")
        return image, parse_dump(result.stdout.decode("utf-8", "replace"))


DUMP_LINE = re.compile(r"^(\S+)\s+(-?\d+),(-?\d+),(-?\d+),(-?\d+)")


def parse_dump(text):
    """name -> (left, top, right, bottom) from the preview's --dump lines (first of each name)."""
    rects = {}
    for line in text.splitlines():
        m = DUMP_LINE.match(line.strip())
        if m and m.group(1) not in rects:
            rects[m.group(1)] = tuple(int(v) for v in m.groups()[1:])
    return rects


# Pixel checks -------------------------------------------------------------------------------------
def near(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def text_pixels(image, box, background=None, light=150):
    """Pixels in box (l, t, r, b) that look like light text: at least `light` in every channel, and
    unlike the background. Translucent white text (#73FFFFFF) needs a lower `light`."""
    l, t, r, b = box
    count = 0
    px = image.load()
    for y in range(max(t, 0), min(b, image.height)):
        for x in range(max(l, 0), min(r, image.width)):
            p = px[x, y]
            if min(p) >= light and (background is None or not near(p, background, 40)):
                count += 1
    return count


def text_columns(image, box, background=None):
    """(first, last) column in box holding light text pixels, or None."""
    l, t, r, b = box
    px = image.load()
    cols = [x for x in range(l, r) if any(min(px[x, y]) >= 150 and (background is None or not near(px[x, y], background, 40))
                                          for y in range(t, b))]
    return (cols[0], cols[-1]) if cols else None


def assert_colour(image, point, colour, what):
    p = image.getpixel(point)
    assert near(p, colour), f"{what}: pixel {point} is {p}, expected about {colour}"


# Main window views ---------------------------------------------------------------------------------
@pytest.mark.parametrize("language", [pytest.param(code, marks=pytest.mark.win32) if code == "en" else code
                                      for code in LANGUAGES])
def test_start_view_shows_blue_install_button_with_texts(screens, language):
    image, _ = screens.shot(f"start_{language}", "qvxdownloader.xml", language, "--view", "start")
    assert image.size == (462, 312)
    # install_btn: 130x40 at 166,250.
    for corner in ((168, 252), (293, 252), (168, 287), (293, 287)):
        assert_colour(image, corner, BLUE, "install_btn background")
    assert_colour(image, (164, 270), image.getpixel((150, 270)), "nothing blue left of install_btn")
    assert text_pixels(image, (166, 250, 296, 290), BLUE) > 40, "install_btn shows no text"
    # custom_install_btn fills the rest of the row; its text sits right of the install button.
    cols = text_columns(image, (300, 236, 462, 306))
    assert cols, "custom_install_btn shows no text"
    assert cols[0] > 300 and cols[1] < 461, f"custom_install_btn text runs off its button: {cols}"
    # Header: the title at 39,6 and both window buttons.
    assert text_pixels(image, (39, 6, 200, 35), light=95) > 10, "title_label shows no text"
    # The glyphs are translucent white (about 63 %) over the background.
    assert text_pixels(image, (415, 14, 426, 17), light=110) >= 9, "minimize bar missing"
    cross = [(442 + i, 11 + i) for i in range(2, 7)] + [(450 - i, 11 + i) for i in range(2, 7)]
    assert sum(min(image.getpixel(p)) >= 110 for p in cross) >= 8, "close cross missing"


@pytest.mark.parametrize("language", LANGUAGES)
def test_custom_install_view_lines_up_path_box_and_buttons(screens, language):
    image, _ = screens.shot(f"custom_install_{language}", "qvxdownloader.xml", language,
                            "--view", "custom_install", "--set", "install_path_edit=C:\\Program Files\\Orbitale\\")
    assert text_pixels(image, (20, 235, 300, 255)) > 15, "location label shows no text"
    # The edit box (white, 20..280), the browse button (288..356, white 1 px border, clear inside)
    # and the green install button (364..448), all on one row from y 260 to 281.
    assert_colour(image, (24, 262), (255, 255, 255), "install_path_edit background")
    assert_colour(image, (276, 278), (255, 255, 255), "install_path_edit background")
    dark_text = sum(1 for x in range(20, 280) for y in range(262, 280) if max(image.getpixel((x, y))) < 110)
    assert dark_text > 30, "install_path_edit shows no path"
    assert_colour(image, (288, 270), (255, 255, 255), "browser_btn left border")
    assert_colour(image, (355, 270), (255, 255, 255), "browser_btn right border")
    assert not near(image.getpixel((291, 263)), (255, 255, 255)), "browser_btn is not see-through"
    assert text_pixels(image, (290, 262, 354, 280)) > 8, "browser_btn shows no text"
    for point in ((366, 262), (445, 262), (366, 279), (445, 279)):
        assert_colour(image, point, GREEN, "install_btn background")
    assert text_pixels(image, (364, 260, 448, 281), GREEN) > 8, "install_btn shows no text"
    # Neither button cuts its text short ("…" would leave a gap of dots at the right end).
    for left, right, background in ((290, 354, None), (366, 446, GREEN)):
        cols = text_columns(image, (left, 262, right, 280), background)
        assert cols and cols[0] > left + 1 and cols[1] < right - 1, f"button text fills {cols} of {left}..{right}"


@pytest.mark.parametrize("language", LANGUAGES)
def test_installing_view_fills_progress_to_its_value(screens, language):
    image, _ = screens.shot(f"installing_{language}", "qvxdownloader.xml", language,
                            "--view", "installing", "--progress", "installing_progress=40")
    # A 462x3 bar at y 230: filled to 40 % (184.8 px) with the light image, the track after it.
    row = [image.getpixel((x, 231)) for x in range(462)]
    filled = [x for x, p in enumerate(row) if not near(p, TRACK, 12)]
    assert filled, "progress shows no fill"
    assert filled[0] == 0 and 183 <= filled[-1] <= 186, f"fill spans {filled[0]}..{filled[-1]}"
    assert all(near(p, TRACK, 12) for p in row[188:]), "track colour missing right of the fill"
    assert_colour(image, (100, 229), image.getpixel((100, 226)), "bar is 3 px: nothing above y 230")
    cols = text_columns(image, (0, 263, 462, 312))
    assert cols, "install_status_text shows no text"
    middle = (cols[0] + cols[1]) / 2
    assert abs(middle - 231) < 12, f"install_status_text is not centred: columns {cols}"


@pytest.mark.parametrize("language", LANGUAGES)
def test_error_view_keeps_the_longest_message_inside_the_window(screens, language):
    t = texts(language)
    message = t["error_invalid_package"] + " " + t["error_code"] + "19"
    image, _ = screens.shot(f"error_{language}", "qvxdownloader.xml", language, "--view", "error",
                            "--set", f"error_text={message}")
    lines = [y for y in range(230, 312) if text_pixels(image, (0, y, 462, y + 1)) > 0]
    assert lines, "error_text shows no text"
    bands = 1 + sum(1 for a, b in zip(lines, lines[1:]) if b > a + 1)
    # Latin, Cyrillic, Thai and Korean take several lines; Chinese fits on one.
    if len(message) > 60:
        assert bands >= 2, "the long message is not wrapped"
    cols = text_columns(image, (0, 230, 462, 312))
    assert cols[0] >= 20 and cols[1] <= 441, f"error text reaches the window edge: columns {cols}"
    assert lines[-1] < 311, "error text is cut at the bottom"


@pytest.mark.parametrize("language", LANGUAGES)
def test_complete_view_shows_green_start_button_and_selected_option(screens, language):
    image, _ = screens.shot(f"complete_{language}", "qvxdownloader.xml", language, "--view", "complete")
    for corner in ((168, 252), (293, 252), (168, 287), (293, 287)):
        assert_colour(image, corner, GREEN, "complete_btn background")
    assert text_pixels(image, (166, 250, 296, 290), GREEN) > 40, "complete_btn shows no text"
    # create_icon_opt: 13x13 at 326,265, selected (green face with a white tick).
    assert_colour(image, (327, 271), GREEN, "create_icon_opt selected face")
    assert text_pixels(image, (328, 267, 338, 277), GREEN) > 3, "create_icon_opt has no tick"
    cols = text_columns(image, (344, 250, 462, 292))
    assert cols and cols[0] < 352, f"shortcut label does not follow the option: {cols}"


# Message boxes --------------------------------------------------------------------------------------
def box_buttons(image):
    """Bounding boxes of the green (yes) area and of the white-bordered (no) button, by colour."""
    px = image.load()
    greens = [(x, y) for y in range(35, 150) for x in range(280) if near(px[x, y], GREEN, 10)]
    return greens


@pytest.mark.parametrize("language", LANGUAGES)
def test_question_box_shows_both_buttons_right_aligned(screens, language):
    image, rects = screens.shot(f"msgbox_two_{language}", "messagebox.xml", language,
                                "--set", "title_label=@wnd_exit_title", "--set", "content_label=@sure_to_exit_install",
                                "--set", "yes_btn=@text_yes", "--set", "no_btn=@text_no")
    assert image.size == (280, 150)
    assert_colour(image, (5, 60), BOX, "box background")
    greens = box_buttons(image)
    assert greens, "no yes button"
    xs, ys = [p[0] for p in greens], [p[1] for p in greens]
    assert (min(xs), max(xs)) == (80, 159), f"yes_btn spans x {min(xs)}..{max(xs)}"
    assert max(ys) - min(ys) == 25, f"yes_btn is {max(ys) - min(ys) + 1} px high"
    top = min(ys)
    assert_colour(image, (180, top + 12), (255, 255, 255), "no_btn left border")
    assert_colour(image, (259, top + 12), (255, 255, 255), "no_btn right border")
    assert text_pixels(image, (80, top, 160, top + 26), GREEN) > 5, "yes_btn shows no text"
    assert text_pixels(image, (182, top + 2, 258, top + 24)) > 5, "no_btn shows no text"
    assert text_pixels(image, (60, 45, 280, top - 10), BOX, light=110) > 20, "content shows no text"
    assert text_pixels(image, (10, 0, 260, 35), BOX, light=110) > 10, "title shows no text"
    # The icon sits left of the message.
    icon = [image.getpixel((x, y)) for x in range(32, 50) for y in range(45, 63)]
    assert any(near(p, BLUE, 40) for p in icon), "information icon missing"
    assert top + 26 <= 150, "buttons fall out of the box"


@pytest.mark.parametrize("language", LANGUAGES)
def test_notice_box_shows_one_button_at_the_right(screens, language):
    image, _ = screens.shot(f"msgbox_one_{language}", "messagebox.xml", language,
                            "--set", "title_label=@error_wnd_title", "--set", "content_label=@error_invalid_path",
                            "--set", "yes_btn=@text_ok", "--hide", "no_btn")
    greens = box_buttons(image)
    xs, ys = [p[0] for p in greens], [p[1] for p in greens]
    assert greens and (min(xs), max(xs)) == (180, 259), "the single button is not at the right"
    top = min(ys)
    assert max(ys) - top == 25 and top + 26 <= 150, "the button is cut off by the box's edge"
    assert text_pixels(image, (180, top, 260, top + 26), GREEN) > 5, "OK button shows no text"
    # The message wraps at the text's width and stays above the button.
    content = [y for y in range(45, top) if text_pixels(image, (60, y, 280, y + 1), BOX, light=110) > 0]
    assert content and content[-1] < top - 5, "message runs into the button"
    assert not any(text_pixels(image, (270, y, 280, y + 1), BOX, light=110) for y in range(45, top)), \
        "message runs to the box's edge"


# Scaling --------------------------------------------------------------------------------------------
def test_start_view_at_144_dpi_keeps_its_proportions(screens):
    image, _ = screens.shot("start_en_144dpi", "qvxdownloader.xml", "en", "--view", "start", dpi=144)
    assert image.size == (693, 468)
    # install_btn at 1.5 times 166,250 .. 296,290.
    for corner in ((252, 378), (441, 378), (252, 432), (441, 432)):
        assert_colour(image, corner, BLUE, "install_btn background at 144 DPI")
    assert_colour(image, (246, 405), image.getpixel((230, 405)), "nothing blue left of the scaled button")
    assert text_pixels(image, (249, 375, 444, 435), BLUE) > 90, "install_btn shows no text at 144 DPI"
    # A font scaled with the window: the button text is taller than at 96 DPI (16 px font).
    rows = [y for y in range(375, 435) if text_pixels(image, (249, y, 444, y + 1), BLUE) > 0]
    assert rows[-1] - rows[0] >= 13, f"button text is {rows[-1] - rows[0] + 1} px high: the font did not scale"
