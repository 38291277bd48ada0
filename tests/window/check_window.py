#!/usr/bin/env python3
"""The updater window as a person sees it, checked on screenshots of the demo program.

check_window.py --target linux|windows --work DIR [--edge] [--dpi N] -- DEMO [ARGS...]

Starts the demo (the .exe under Wine, in a prefix of its own whose GUI font falls back to
WenQuanYi Micro Hei for Chinese), waits until the window has settled, and checks the pixels
that the window's layout fixes: the window centred, the one-pixel border and the row-29
line, the white panel with the 5-pixel gaps between the blue bottom boxes, text in the
labels, and the segmented bar inside its frame. Then a drag by a press on 标签7 and one on
the bar each move the window, and Alt+F4, Esc or a click on the close mark (--close) closes
it: the closing event runs and the program ends with exit code 0. With --edge the demo shows texts that do not fit, and the checks are
that they are cut off at their labels' edges and that a line break leaves a one-line label
on one line. With --dpi (Windows only) the Wine prefix's screen has N pixels per inch
(LogPixels) and every check is made on the layout scaled as the window scales it: each
box's left and top edges rounded up, its right and bottom edges rounded down, the font's
height to the nearest pixel. Screenshots are kept in DIR (window-<target>.png is the window).
"""

import argparse
import fcntl
import os
import subprocess
import sys
import time

BACK_BLUE = (0, 128, 255)  # 标签1: the border and the row-29 line
BOX_BLUE = (0, 136, 255)  # the bottom boxes
WHITE = (255, 255, 255)

# The design at 96 DPI: client-area rectangles (left, top, width, height).
DESIGN = {
    "window": (0, 0, 340, 200),
    "title": (1, 1, 338, 28),  # 标签2
    "panel": (1, 30, 338, 169),  # 标签3
    "notes": (8, 34, 326, 103),  # 标签7
    "frame": (8, 140, 326, 18),  # 图片框1
    "mark": (312, 2, 26, 26),  # the close mark at the title strip's right end
    "4": (8, 163, 105, 30),
    "5": (118, 163, 105, 30),
    "6": (228, 163, 106, 30),
}
FONT_PIXELS = 11  # DEFAULT_GUI_FONT's character height at 96 DPI


def scaled(value, dpi, up):
    """value * dpi / 96 rounded up or down, in integers."""
    return -((-value * dpi) // 96) if up else (value * dpi) // 96


def scaled_box(box, dpi):
    left, top, width, height = box
    x, y = scaled(left, dpi, True), scaled(top, dpi, True)
    return (x, y, scaled(left + width, dpi, False) - x, scaled(top + height, dpi, False) - y)


def use_dpi(dpi):
    """Sets the layout the checks expect: the design scaled to dpi (at 96 the design)."""
    global DPI, WIDTH, HEIGHT, TITLE, PANEL, NOTES, FRAME, BOXES, PANEL_ONLY, LINE, FONT, MARK
    DPI = dpi
    box = {name: scaled_box(b, dpi) for name, b in DESIGN.items()}
    _, _, WIDTH, HEIGHT = box["window"]
    TITLE, PANEL, NOTES, FRAME = box["title"], box["panel"], box["notes"], box["frame"]
    MARK = box["mark"]
    BOXES = {name: box[name] for name in ("4", "5", "6")}
    LINE = TITLE[0]  # the border's width: 1 px at 96 DPI, 2 px at 144
    FONT = (FONT_PIXELS * dpi + 48) // 96

    def right(b):
        return b[0] + b[2]

    def bottom(b):
        return b[1] + b[3]

    b4, b5, b6 = BOXES["4"], BOXES["5"], BOXES["6"]
    # Where only the white panel 标签3 shows: its margins, the strips between the controls
    # and the gaps (5 px at 96 DPI) between the bottom boxes.
    PANEL_ONLY = [
        (PANEL[0], PANEL[1], NOTES[0] - PANEL[0], PANEL[3]),  # left margin
        (right(NOTES), PANEL[1], right(PANEL) - right(NOTES), PANEL[3]),  # right margin
        (PANEL[0], bottom(b4), PANEL[2], bottom(PANEL) - bottom(b4)),  # below the boxes
        (PANEL[0], PANEL[1], PANEL[2], NOTES[1] - PANEL[1]),  # above 标签7
        (NOTES[0], bottom(NOTES), NOTES[2], FRAME[1] - bottom(NOTES)),  # 标签7 to the frame
        (NOTES[0], bottom(FRAME), NOTES[2], b4[1] - bottom(FRAME)),  # the frame to the boxes
        (right(b4), b4[1], b5[0] - right(b4), b4[3]),  # gap between 标签4 and 标签5
        (right(b5), b5[1], b6[0] - right(b5), b5[3]),  # gap between 标签5 and 标签6
    ]


def at_dpi(value):
    """A design distance at the checks' DPI, for points and tolerances."""
    return scaled(value, DPI, False)


use_dpi(96)


class Shot:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i : i + 3])


def take_screenshot():
    raw = subprocess.run(
        ["import", "-window", "root", "-depth", "8", "ppm:-"],
        check=True,
        capture_output=True,
    ).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while raw[pos : pos + 1].isspace():
            pos += 1
        end = pos
        while not raw[end : end + 1].isspace():
            end += 1
        fields.append(raw[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return Shot(width, height, raw[pos : pos + width * height * 3])


def save_png(shot, path, box=None):
    header = b"P6\n%d %d\n255\n" % (shot.width, shot.height)
    args = ["convert", "ppm:-"]
    if box:
        args += ["-crop", "%dx%d+%d+%d" % box, "+repage"]
    subprocess.run(args + [path], input=header + shot.data, check=True)


def find_window(shot):
    """The top-left corner of the window: a row of WIDTH border pixels whose bottom row and
    sides are border too."""
    run = bytes(BACK_BLUE) * WIDTH
    start = 0
    while True:
        i = shot.data.find(run, start)
        if i < 0:
            return None
        start = i + 1
        if i % 3:
            continue
        x, y = (i // 3) % shot.width, (i // 3) // shot.width
        if x + WIDTH > shot.width or y + HEIGHT > shot.height:
            continue
        if all(shot.pixel(x, y + r) == BACK_BLUE for r in range(HEIGHT)) and all(
            shot.pixel(x + c, y + HEIGHT - 1) == BACK_BLUE for c in range(WIDTH)
        ):
            return x, y


def wait_for_window(timeout, where=None):
    """The window once two screenshots in a row show it alike (at where, if given)."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        shot = take_screenshot()
        origin = find_window(shot)
        if origin and (where is None or origin == where):
            if last and last.data == shot.data:
                return shot, origin
            last = shot
        else:
            last = None
        time.sleep(0.3)
    return None, None


def pixels(shot, origin, rect):
    ox, oy = origin
    left, top, width, height = rect
    for y in range(oy + top, oy + top + height):
        for x in range(ox + left, ox + left + width):
            yield shot.pixel(x, y)


def ink_rows(shot, origin, rect, background):
    """Rows of rect (relative to its top) holding a pixel other than the background."""
    ox, oy = origin
    left, top, width, height = rect
    rows = []
    for r in range(height):
        y = oy + top + r
        if any(shot.pixel(ox + left + c, y) != background for c in range(width)):
            rows.append(r)
    return rows


def bands(rows):
    count, previous = 0, None
    for r in rows:
        if previous is None or r > previous + 1:
            count += 1
        previous = r
    return count


def bluish(p):
    return p[2] >= 180 and p[0] <= 120 and p[2] - p[0] >= 100


def check_layout(shot, origin):
    failures = []
    ox, oy = origin

    def expect(condition, message):
        if not condition:
            failures.append(message)

    expect(
        origin == ((shot.width - WIDTH) // 2, (shot.height - HEIGHT) // 2),
        "window at %s on a %dx%d screen, not centred" % (origin, shot.width, shot.height),
    )
    # The window is exactly WIDTH x HEIGHT, and its border and the row-29 line are LINE
    # pixels wide (1 at 96 DPI) wherever they lie: counted from each edge of the window,
    # and down from the title strip's bottom, through the middle of the window.
    def blue_run(x, y, dx, dy):
        n = 0
        while 0 <= x < WIDTH and 0 <= y < HEIGHT and shot.pixel(ox + x, oy + y) == BACK_BLUE:
            n, x, y = n + 1, x + dx, y + dy
        return n

    middle_x, middle_y = WIDTH // 2, NOTES[1] + NOTES[3] // 2
    title_bottom = TITLE[1] + TITLE[3]
    for side, run in (
        ("left border", blue_run(0, middle_y, 1, 0)),
        ("right border", blue_run(WIDTH - 1, middle_y, -1, 0)),
        ("top border", blue_run(middle_x, 0, 0, 1)),
        ("bottom border", blue_run(middle_x, HEIGHT - 1, 0, -1)),
        ("line below the title", blue_run(middle_x, title_bottom, 0, 1)),
    ):
        expect(run == LINE, "the %s is %d px wide, not %d" % (side, run, LINE))
    expect(
        all(shot.pixel(ox, oy + r) == BACK_BLUE for r in range(HEIGHT))
        and all(shot.pixel(ox + WIDTH - 1, oy + r) == BACK_BLUE for r in range(HEIGHT)),
        "left or right border is not a blue line along the whole window",
    )
    if ox + WIDTH < shot.width:
        expect(shot.pixel(ox + WIDTH, oy + HEIGHT // 2) != BACK_BLUE,
               "the window is wider than %d" % WIDTH)
    if oy + HEIGHT < shot.height:
        expect(shot.pixel(ox + WIDTH // 2, oy + HEIGHT) != BACK_BLUE,
               "the window is taller than %d" % HEIGHT)
    expect(
        all(p == BACK_BLUE for p in pixels(shot, origin, (TITLE[0], title_bottom, TITLE[2],
                                                          PANEL[1] - title_bottom))),
        "row 29 is not the blue line between title and panel",
    )
    for rect in PANEL_ONLY:
        expect(
            all(p == WHITE for p in pixels(shot, origin, rect)),
            "panel area %s is not plain white" % (rect,),
        )

    # The title: white strip, blue text in it.
    left, top, width, height = TITLE
    edge = [(left, top, width, 1), (left, top + height - 1, width, 1), (left + width - 1, top, 1, height)]
    expect(
        all(p == WHITE for rect in edge for p in pixels(shot, origin, rect)),
        "the title strip's edges are not white",
    )
    text_part = (left, top, MARK[0] - left, height)
    title_ink = [p for p in pixels(shot, origin, text_part) if p != WHITE]
    expect(len(title_ink) > 40, "no text in the title strip (标签2)")
    expect(any(bluish(p) for p in title_ink), "the title text is not blue")
    # The close mark: a blue cross on the white strip, its two strokes apart at the top.
    mark_ink = [p for p in pixels(shot, origin, MARK) if p != WHITE]
    expect(mark_ink and all(bluish(p) for p in mark_ink), "no blue close mark in the title strip")
    mark_rows = ink_rows(shot, origin, MARK, WHITE)
    if mark_rows:
        top_row = [shot.pixel(origin[0] + MARK[0] + c, origin[1] + MARK[1] + mark_rows[0])
                   for c in range(MARK[2])]
        expect(bands([c for c, p in enumerate(top_row) if p != WHITE]) == 2,
               "the close mark is not a cross (two strokes apart at its top)")
    # The font's size: the title's glyphs (Latin capitals and Chinese) stand about a
    # character height tall; an unscaled font at 144 DPI stands two thirds of that.
    rows = ink_rows(shot, origin, text_part, WHITE)
    ink_height = rows[-1] - rows[0] + 1 if rows else 0
    expect(
        0.8 * FONT <= ink_height <= FONT + 2,
        "the title's text is %d px tall, not that of a %d px font" % (ink_height, FONT),
    )

    # The bottom boxes: blue, text in each.
    for name, rect in BOXES.items():
        left, top, width, height = rect
        rim = [(left, top, width, 1), (left, top + height - 1, width, 1), (left, top, 1, height),
               (left + width - 1, top, 1, height)]
        expect(
            all(p == BOX_BLUE for r in rim for p in pixels(shot, origin, r)),
            "标签%s is not a (0,136,255) box" % name,
        )
        ink = [p for p in pixels(shot, origin, rect) if p != BOX_BLUE]
        expect(len(ink) > 30, "no text in 标签%s" % name)

    # The notes: several lines (CR LF breaks and a word-wrapped line).
    lines = bands(ink_rows(shot, origin, NOTES, WHITE))
    expect(lines >= 4, "标签7 shows %d lines of text, expected at least 4" % lines)

    # The bar: segments of bar colour on the left (45%), nothing on the right, and no edge
    # of the control inside the frame.
    left, top, width, height = FRAME
    middle = [shot.pixel(ox + left + c, oy + top + height // 2) for c in range(width)]
    filled = [c for c, p in enumerate(middle) if bluish(p)]
    expect(filled and filled[0] <= at_dpi(3),
           "the bar's blocks do not start at the frame's left edge")
    if filled:
        expect(
            0.35 * width <= filled[-1] <= 0.55 * width,
            "the bar ends at %d of %d pixels, not near 45%%" % (filled[-1], width),
        )
        segments = bands(filled)
        expect(segments >= 5, "the bar shows %d segment(s), not a segmented bar" % segments)
    edge_pixels = [
        p for p in pixels(shot, origin, FRAME) if not bluish(p) and max(p) < 200
    ]
    expect(not edge_pixels, "dark pixels inside the frame: the bar's edge shows")
    return failures


def check_state(shot, origin):
    """An end state's window: its status text in 标签6, and the close mark."""
    failures = []
    if not [p for p in pixels(shot, origin, BOXES["6"]) if p != BOX_BLUE]:
        failures.append("no status text in 标签6")
    if not [p for p in pixels(shot, origin, MARK) if p != WHITE]:
        failures.append("no close mark")
    return failures


def check_edge_texts(shot, origin):
    """The demo's --edge texts: they are cut off at their labels' edges, and a line break
    in a one-line label leaves its text on one line."""
    failures = []
    for rect in PANEL_ONLY:
        if not all(p == WHITE for p in pixels(shot, origin, rect)):
            failures.append("text runs out of its label into panel area %s" % (rect,))
    lines = bands(ink_rows(shot, origin, BOXES["4"], BOX_BLUE))
    if lines != 1:
        failures.append("标签4 shows its text with a line break on %d lines, not one" % lines)
    rows = ink_rows(shot, origin, NOTES, WHITE)
    if not rows or rows[-1] < NOTES[3] - at_dpi(4):
        failures.append("the long note in 标签7 ends above the label's bottom: not cut off")
    left, top, width, height = BOXES["6"]
    edge = at_dpi(3)
    right_edge = [p for p in pixels(shot, origin, (left + width - edge, top, edge, height))
                  if p != BOX_BLUE]
    if not right_edge:
        failures.append("the long text in 标签6 does not reach the label's right edge")
    return failures


def check_linux_hints():
    """The active window (the demo's, just shown) asks to stay off the taskbar and not to be
    resized."""
    failures = []
    active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    if active.returncode != 0:
        return ["no active window: the window was not given the focus"]
    props = subprocess.run(
        ["xprop", "-id", active.stdout.strip(), "_NET_WM_STATE", "WM_NORMAL_HINTS"],
        capture_output=True, text=True,
    ).stdout
    if "_NET_WM_STATE_SKIP_TASKBAR" not in props:
        failures.append("the window does not skip the taskbar")
    if "minimum size: 340 by 200" not in props or "maximum size: 340 by 200" not in props:
        failures.append("the window is resizable")
    return failures


def late_start(now, origin, offset, steps):
    """Whether the window at now followed the last steps of a drag of offset from origin in
    that many steps, but not the first ones (the move began part-way): any other place is
    the window's own fault and is not steered."""
    moved = (now[0] - origin[0], now[1] - origin[1])
    return any(all(abs(moved[a] - offset[a] * k // steps) <= 1 for a in (0, 1))
               for k in range(1, steps))


def drag(start, offset, where):
    """Presses at start, moves the pointer by offset, and lets go only once the window has
    followed it to where: the window manager runs the move under a grab of its own that it
    takes when the program asks, and a release that came before that grab would leave the
    move running (the window stuck to the pointer, keys such as Alt+F4 taken by the move).
    Returns the window's corner after the release, or None if it never got there."""
    sx, sy = start
    subprocess.run(["xdotool", "mousemove", str(sx), str(sy)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    steps = 10
    for i in range(1, steps + 1):
        x = sx + offset[0] * i // steps
        y = sy + offset[1] * i // steps
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.05)
    # A move that the window manager took up late has seen no motion yet: nudge the pointer
    # until the window shows at where. One that it took up part-way follows the pointer from
    # where the pointer then was, short of where by the motion before: the pointer goes on by
    # what the window still lacks.
    origin = (where[0] - offset[0], where[1] - offset[1])  # the window before the drag
    followed, deadline = None, time.time() + 60
    while not followed and time.time() < deadline:
        followed, _ = wait_for_window(2, where)
        if not followed:
            now = find_window(take_screenshot())
            if now is not None and late_start(now, origin, offset, steps):
                x += where[0] - now[0]
                y += where[1] - now[1]
            subprocess.run(["xdotool", "mousemove", str(x + 1), str(y + 1)], check=True)
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    if not followed:
        return None
    _, found = wait_for_window(30, where)
    return found


def wine_environment(work, dpi):
    """A Wine prefix of the test's own, whose GUI fonts fall back to a face that draws
    Chinese (WenQuanYi Micro Hei, from the system's fonts) and whose screen has dpi pixels
    per inch."""
    env = dict(os.environ)
    prefix = os.path.join(work, "wineprefix")
    env.update(
        WINEPREFIX=prefix,
        WINEARCH="win32",
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
    )
    os.makedirs(work, exist_ok=True)
    # The Wine server's folder of sockets and locks, which it never removes, beside the work
    # folders (one for all the prefixes of the window's tests) rather than in /tmp, where
    # the path leaves room for a Unix socket's name (as cmake/wine-run.sh does for the
    # other Windows tests).
    wine_tmp = os.path.join(os.path.dirname(os.path.abspath(work)), "wine-tmp")
    if len(wine_tmp) <= 60:
        os.makedirs(wine_tmp, exist_ok=True)
        env["TMPDIR"] = wine_tmp
    with open(os.path.join(work, "wineprefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        marker = os.path.join(prefix, "chinese-fonts-dpi-%d" % dpi)
        if not os.path.exists(marker):
            subprocess.run(["wineboot", "--init"], env=env, capture_output=True)
            key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
            for face in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2"):
                subprocess.run(
                    ["wine", "reg", "add", key, "/v", face, "/t", "REG_MULTI_SZ",
                     "/d", "wqy-microhei.ttc,WenQuanYi Micro Hei", "/f"],
                    env=env, check=True, capture_output=True,
                )
            subprocess.run(
                ["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                 "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                env=env, check=True, capture_output=True,
            )
            subprocess.run(["wineserver", "-w"], env=env)
            open(marker, "w").close()
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=["linux", "windows"], required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--edge", action="store_true", help="the demo's texts that do not fit")
    parser.add_argument("--dpi", type=int, default=96, help="the screen's DPI (Windows)")
    parser.add_argument("--state", help="the demo shows this end state of a run (a screenshot)")
    parser.add_argument("--close", choices=["alt+F4", "Escape", "mark"], default="alt+F4",
                        help="how the window is closed at the end")
    parser.add_argument("demo", nargs="+")
    args = parser.parse_args()
    if args.dpi != 96 and args.target != "windows":
        parser.error("--dpi is set in a Wine prefix: Windows only")
    use_dpi(args.dpi)
    os.makedirs(args.work, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("no display: the display fixture did not start")
        return 1

    env = dict(os.environ)
    command = list(args.demo) + (["--edge"] if args.edge else [])
    if args.state:
        command += ["--state", args.state]
    name = (args.target + ("-edge" if args.edge else "") + ("-" + args.state if args.state else "")
            + ("" if args.dpi == 96 else "-%d" % args.dpi))
    if args.target == "windows":
        env = wine_environment(args.work, args.dpi)
        command = ["wine"] + command
    log_path = os.path.join(args.work, "demo-%s.log" % name)
    log = open(log_path, "w+")
    demo = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)
    failures = []
    try:
        shot, origin = wait_for_window(90 if args.target == "windows" else 30)
        if not shot:
            save_png(take_screenshot(), os.path.join(args.work, "no-window-%s.png" % name))
            failures.append("the window did not appear")
            return report(failures, log)
        save_png(shot, os.path.join(args.work, "window-%s.png" % name),
                 (WIDTH, HEIGHT, origin[0], origin[1]))
        save_png(shot, os.path.join(args.work, "screen-%s.png" % name))
        if args.state:
            # The state's picture; the window's layout is the layout checks' concern.
            failures += check_state(shot, origin)
        elif args.edge:
            failures += check_edge_texts(shot, origin)
        else:
            failures += check_layout(shot, origin)
        if args.target == "linux":
            failures += check_linux_hints()

        # A press on 标签7, then one on the bar, moves the window by the drag's offset.
        drags = [] if args.edge or args.state else [("标签7", (60, 80), (-120, -90)), ("进度条1", (200, 148), (150, 70))]
        for control, point, offset in drags:
            start = (origin[0] + at_dpi(point[0]), origin[1] + at_dpi(point[1]))
            where = (origin[0] + offset[0], origin[1] + offset[1])
            found = drag(start, offset, where)
            if not found:
                now = find_window(take_screenshot())
                failures.append("a drag on %s left the window at %s, expected %s" % (control, now, where))
                break
            origin = found

        # Alt+F4 or Esc on the focused window, or a click on the close mark: the closing
        # event, then the loop returns 0.
        deadline = time.time() + 30
        while subprocess.run(["xdotool", "getactivewindow"], capture_output=True).returncode:
            if time.time() > deadline:
                failures.append("no active window to close with " + args.close)
                return report(failures, log)
            time.sleep(0.2)
        if args.close == "mark":
            x, y = origin[0] + MARK[0] + MARK[2] // 2, origin[1] + MARK[1] + MARK[3] // 2
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        else:
            subprocess.run(["xdotool", "key", args.close], check=True)
        try:
            code = demo.wait(timeout=20)
        except subprocess.TimeoutExpired:
            failures.append("%s did not close the window" % args.close)
            return report(failures, log)
        log.seek(0)
        output = log.read().split()
        if code != 0:
            failures.append("the demo ended with exit code %d, expected 0" % code)
        if "closing" not in output:
            failures.append("the closing event did not run")
        elif "returned" not in output or output.index("closing") > output.index("returned"):
            failures.append("the loop returned before the closing event ran")
        return report(failures, log)
    finally:
        if demo.poll() is None:
            demo.kill()
            demo.wait()


def report(failures, log):
    log.seek(0)
    print("demo output:\n" + log.read())
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("window checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
