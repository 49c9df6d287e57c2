"""brell.Panel on the virtual panel: the bytes on the line, the change-only
contract, bad input and failing ports."""

import os
import subprocess
import sys
import threading
import time

import pytest
from PIL import Image, ImageDraw

import brell

from conftest import VirtualPanel, assert_same_picture


def address(x, y):
    # Address command of the board: row within its half, then half in bit 7
    # and byte column; a byte equal to ESC is sent twice.
    row, col = y % 240, ((y // 240) * 128 + x // 8) % 256
    out = bytearray([0x0E, 0x01])
    for b in (row, col):
        out += bytes([0x0E, b]) if b == 0x0E else bytes([b])
    return bytes(out)


def data(row_bytes):
    return b"".join(b"\x0e\x0e" if b == 0x0E else bytes([b]) for b in row_bytes)


# The line bytes of a whole blank panel: 80 zero bytes a row after its
# address (rows 14 and 254 have a doubled row byte).
BLANK_PAINT = sum(len(address(0, y)) + 80 for y in range(480))


def whole_paint_commands(picture):
    """The commands of a mode "1" picture sent whole: per row its address, then its data."""
    packed = picture.tobytes()
    return [c for y in range(480) for c in (address(0, y), data(packed[y * 80:(y + 1) * 80]))]


def whole_paint(picture):
    return b"".join(whole_paint_commands(picture))


def gathered_writes(commands):
    """Writes the commands take when gathered: each write full up to the
    command that would not fit."""
    writes, used = 0, brell._brell.GATHER_BYTES
    for c in commands:
        if used + len(c) > brell._brell.GATHER_BYTES:
            writes, used = writes + 1, 0
        used += len(c)
    return writes


def text_picture(text):
    picture = Image.new("1", (640, 480))
    ImageDraw.Draw(picture).text((81, 100), text, fill=1)
    return picture


def test_first_show_paints_whole_panel_then_nothing_when_unchanged(virtual_panel):
    picture = text_picture("12:34")
    packed = picture.tobytes()
    with brell.Panel(virtual_panel.port, refresh_s=0) as panel:
        panel.show(picture)
        first = (panel.bytes_sent, panel.writes)
        panel.show(picture)                 # the same picture again
        panel.show(packed)                  # and as packed bytes
        again = (panel.bytes_sent, panel.writes)
    virtual_panel.finish()

    whole = whole_paint(picture)
    assert virtual_panel.line() == whole
    assert first == (len(whole), gathered_writes(whole_paint_commands(picture)))
    assert first[1] == 10
    assert again == first
    assert_same_picture(virtual_panel.picture(), picture)


def test_one_changed_character_sends_only_its_rows(virtual_panel):
    before, after = text_picture("12:34"), text_picture("12:35")
    old, new = before.tobytes(), after.tobytes()
    changed_rows = [y for y in range(480) if old[y * 80:(y + 1) * 80] != new[y * 80:(y + 1) * 80]]
    with brell.Panel(virtual_panel.port, refresh_s=0) as panel:
        panel.show(before)
        start = (panel.bytes_sent, panel.writes)
        panel.show(after)
        step = (panel.bytes_sent - start[0], panel.writes - start[1])
    virtual_panel.finish()

    # The last digit is one character cell: each of its rows is one span of
    # the byte columns that changed, after its own address command.
    expected = b""   # one write
    for y in changed_rows:
        cols = [c for c in range(80) if old[y * 80 + c] != new[y * 80 + c]]
        c0, c1 = cols[0], cols[-1] + 1
        assert c1 - c0 <= 2, "a character cell covers at most two byte columns"
        expected += address(8 * c0, y) + data(new[y * 80 + c0:y * 80 + c1])
    assert 0 < len(changed_rows) <= 11
    assert virtual_panel.line()[start[0]:] == expected
    assert step == (len(expected), 1)
    assert_same_picture(virtual_panel.picture(), after)


@pytest.mark.parametrize("packing", ["pillow rows", "tobytes"])
def test_modes_are_converted_by_pillow(virtual_panel, monkeypatch, packing):
    # An "L" picture goes through Pillow's own convert("1") (Floyd-Steinberg),
    # then is packed from Pillow's rows or, where a Pillow does not name
    # them, by tobytes().
    if packing == "tobytes":
        monkeypatch.setattr(brell, "_row_pointers", lambda picture: None)
    grey = Image.linear_gradient("L").resize((640, 480))
    with brell.Panel(virtual_panel.port) as panel:
        panel.show(grey, tone="srgb")
    virtual_panel.finish()
    assert_same_picture(virtual_panel.picture(), grey.convert("1"))


def srgb_light(v):
    c = v / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


@pytest.mark.parametrize("tone", ["light", "srgb"])
def test_a_grey_is_lit_at_its_light(tone):
    # A set pixel is dark: "L" value v shows as the panel's grey 255 - v,
    # lit at that grey's light (tone "light") or at its code value ("srgb").
    # Red, by the luminance of linear sRGB, is grey 127 (21 % of white's light).
    for v, picture in [(v, Image.new("L", (640, 480), v)) for v in (32, 64, 128, 192, 230)] + \
                      [(127, Image.new("RGB", (640, 480), (255, 0, 0)))]:
        if picture.mode == "RGB" and tone == "srgb":
            continue
        packed = brell.packed_picture(picture, tone=tone)
        lit = 1 - sum(bin(b).count("1") for b in packed) / (640 * 480)
        want = srgb_light(255 - v) if tone == "light" else (255 - v) / 255
        assert abs(lit - want) < 0.03, (v, tone, lit, want)
    with pytest.raises(ValueError, match="tone"):
        brell.packed_picture(Image.new("L", (640, 480)), tone="gamma")


BAD_PICTURES = [
    (Image.new("1", (640, 479)), ValueError, "640x480 pixels, not 640x479"),
    (Image.new("L", (480, 640)), ValueError, "not 480x640"),
    (Image.new("LAB", (640, 480)), ValueError, "mode 'LAB' cannot be made two-colour"),
    (bytes(38399), ValueError, "38400 bytes .* not 38399"),
    (bytearray(38401), ValueError, "not 38401"),
    (b"", ValueError, "not 0"),
    ("a string", TypeError, "not str"),
    (None, TypeError, "not NoneType"),
    ([0] * 38400, TypeError, "not list"),
]


@pytest.mark.parametrize("picture, error, message", BAD_PICTURES,
                         ids=[m.split(" ")[0] + str(i) for i, (_, _, m) in enumerate(BAD_PICTURES)])
def test_bad_picture_is_refused_and_nothing_sent(virtual_panel, picture, error, message):
    with brell.Panel(virtual_panel.port, refresh_s=0) as panel:   # no refresh row among the bytes counted
        with pytest.raises(error, match=message):
            panel.show(picture)
        assert (panel.bytes_sent, panel.writes) == (0, 0)
        panel.show(bytes(38400))            # still usable: the whole (blank) panel
        assert panel.writes == gathered_writes(whole_paint_commands(Image.new("1", (640, 480))))
    virtual_panel.finish()
    assert len(virtual_panel.line()) == BLANK_PAINT


def test_closed_panel(virtual_panel):
    panel = brell.Panel(virtual_panel.port)
    panel.close()
    panel.close()                           # harmless
    assert panel.closed
    for call in (lambda: panel.show(bytes(38400)), panel.clear,
                 lambda: setattr(panel, "pwm", 10)):
        with pytest.raises(brell.PanelClosedError, match="is closed"):
            call()
    virtual_panel.finish()
    assert virtual_panel.line() == b""


def test_pwm_values(virtual_panel):
    with brell.Panel(virtual_panel.port) as panel:
        assert panel.pwm is None
        panel.pwm = 150
        panel.brightness = 14
        for bad in (-1, 256):
            with pytest.raises(ValueError, match="0..255"):
                panel.pwm = bad
        assert panel.pwm == 14 and panel.bytes_sent == 7
    virtual_panel.finish()
    assert virtual_panel.line() == bytes([0x0E, 0x02, 150, 0x0E, 0x02, 0x0E, 0x0E])


def test_port_missing_or_no_tty(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    os.symlink(tmp_path / "gone", tmp_path / "stale")
    cases = [
        (tmp_path / "nothing", "there is no"),
        (tmp_path / "stale", "which does not exist"),
        (tmp_path, "not a serial device but a directory"),
        (tmp_path / "file", "not a serial device but a regular file"),
    ]
    for port, reason in cases:
        with pytest.raises(brell.PortError, match=reason) as caught:
            brell.Panel(port)
        assert not isinstance(caught.value, brell.PortBusyError)
        assert caught.value.filename == str(port)
    with pytest.raises(ValueError, match="no NUL"):
        brell.Panel(str(tmp_path / "file") + "\0more")


def test_port_in_use(virtual_panel):
    with brell.Panel(virtual_panel.port, refresh_s=0) as panel:   # every byte counted
        # A second Panel in this process: the port is held for it too.
        with pytest.raises(brell.PortBusyError, match="is busy: another program holds the port"):
            brell.Panel(virtual_panel.port)
        # Another process: the port is held exclusively.
        child = subprocess.run(
            [sys.executable, "-c",
             "import brell, sys\n"
             "try:\n    brell.Panel(sys.argv[1])\n"
             "except brell.PortBusyError as e:\n    print('busy:', e); sys.exit(3)\n",
             virtual_panel.port], capture_output=True, text=True, timeout=60)
        assert child.returncode == 3, child.stderr
        assert "is busy: another program holds the port" in child.stdout
        panel.show(bytes(38400))            # the first panel goes on
    with brell.Panel(virtual_panel.port):   # and once closed, the port is free
        pass
    virtual_panel.finish()
    assert len(virtual_panel.line()) == BLANK_PAINT


def test_lost_line_raises_and_next_show_is_whole(virtual_panel, tmp_path):
    panel = brell.Panel(virtual_panel.port, refresh_s=0)
    panel.pwm = 150
    panel.show(text_picture("before"))
    virtual_panel.stop()                    # the far end goes away
    with pytest.raises(brell.LineError, match="write call failed"):
        panel.show(text_picture("after"))
    with pytest.raises(brell.LineError, match="does not open again"):
        panel.show(text_picture("after"))   # no panel behind the name yet
    again = VirtualPanel(tmp_path / "again", port=virtual_panel.port)
    try:
        after = text_picture("after")
        panel.show(after)                   # opened again: the PWM value, then the whole picture
        panel.close()
        again.finish()
        assert again.line() == bytes([0x0E, 0x02, 150]) + whole_paint(after)
    finally:
        again.stop()
        again.log.close()


def test_lock_released_while_bytes_go_out(paced_panel):
    # A whole picture takes 0.4 s at 1,000,000 baud; a thread that counts
    # meanwhile gets far only if show() lets it run.
    counted = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counted[0] += 1

    with brell.Panel(paced_panel.port) as panel:
        worker = threading.Thread(target=count)
        worker.start()
        try:
            start = counted[0]
            panel.show(bytes([0x55]) * 38400)
            during = counted[0] - start
        finally:
            done.set()
            worker.join(timeout=10)
    paced_panel.finish()
    assert during > 10000, "the counting thread ran %d times during show()" % during


def test_shows_from_two_threads_leave_the_last_picture(virtual_panel):
    # The library under the panel has one copy of the panel's memory and no
    # lock; shows from two threads at once must still leave the panel
    # showing what was shown last, every row of it.
    pictures = [text_picture("thread %d picture %d" % (t, n)) for t in range(2) for n in range(3)]
    with brell.Panel(virtual_panel.port) as panel:
        def run(offset):
            for n in range(200):
                panel.show(pictures[offset + n % 3])
        threads = [threading.Thread(target=run, args=(3 * t,)) for t in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        last = text_picture("the last one")
        panel.show(last)
    virtual_panel.finish()
    assert_same_picture(virtual_panel.picture(), last)


def test_two_panels_in_one_process_each_from_threads_of_its_own(tmp_path):
    sims = [VirtualPanel(tmp_path / "a"), VirtualPanel(tmp_path / "b")]
    try:
        panels = [brell.Panel(sim.port) for sim in sims]
        lasts = [text_picture("panel %s, frame 19" % name) for name in "ab"]

        def draw(panel, name, last):
            for frame in range(19):
                panel.show(text_picture("panel %s, frame %d" % (name, frame)))
            panel.show(last)

        threads = [threading.Thread(target=draw, args=(panel, name, last))
                   for panel, name, last in zip(panels, "ab", lasts)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
            assert not t.is_alive()
        for panel in panels:
            panel.close()
        for sim, last in zip(sims, lasts):
            sim.finish()
            assert_same_picture(sim.picture(), last)
    finally:
        for sim in sims:
            sim.stop()
            sim.log.close()


def test_board_reset_heals_within_the_refresh(virtual_panel):
    # The board loses its memory and PWM value on a line that stays open;
    # the refresh sends every row again within its 5 % of the line (a whole
    # panel in about 8 s), and the PWM value before row 0.
    picture = text_picture("still here after a reset")
    ImageDraw.Draw(picture).rectangle((0, 0, 639, 479), outline=1)   # something in every row
    wanted = picture.convert("1").tobytes()

    def shown():
        return virtual_panel.picture_now().tobytes()

    with brell.Panel(virtual_panel.port, refresh_s=1) as panel:
        panel.pwm = 90
        panel.show(picture)
        assert shown() == wanted
        virtual_panel.board_reset()
        assert shown() != wanted, "the board reset left the picture"
        deadline = time.monotonic() + 40
        healed = False
        while not healed and time.monotonic() < deadline:
            time.sleep(1)
            healed = shown() == wanted
        assert healed, "the panel did not get its picture back within 40 s"
    virtual_panel.finish()
    assert bytes([0x0E, 0x02, 90]) in virtual_panel.line()[3:], "the PWM value was not sent again"


def test_with_reopen_ms_a_lost_line_returns_false_and_the_panel_is_painted_whole_when_back(
        virtual_panel, tmp_path):
    panel = brell.Panel(virtual_panel.port, refresh_s=0, reopen_ms=100)
    assert panel.show(text_picture("before")) is True
    assert panel.line_up and panel.lost_lines == 0
    virtual_panel.finish()
    assert panel.show(text_picture("after")) is False      # no exception
    assert not panel.line_up and panel.lost_lines == 1
    panel.pwm = 70                                            # kept for the line's return
    assert panel.pwm == 70
    again = VirtualPanel(tmp_path / "again", port=virtual_panel.port)
    try:
        after = text_picture("after")
        deadline = time.monotonic() + 20
        while not panel.show(after) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert panel.line_up and panel.reopens == 1
        panel.close()
        again.finish()
        assert again.line() == bytes([0x0E, 0x02, 70]) + whole_paint(after)
    finally:
        again.stop()
        again.log.close()


def test_a_change_beyond_the_budget_reaches_the_panel_whole_each_row_once(virtual_panel):
    # Every other row changed: 240 rows of 84 bytes, ten budgets' worth.
    stripes = Image.new("1", (640, 480))
    ImageDraw.Draw(stripes).rectangle((0, 0, 639, 479), fill=1)
    for y in range(1, 480, 2):
        ImageDraw.Draw(stripes).line((0, y, 639, y), fill=0)
    with pytest.raises(ValueError, match="budget_bytes"):
        brell.Panel(virtual_panel.port, budget_bytes=-1)
    with brell.Panel(virtual_panel.port, refresh_s=0, budget_bytes=2000) as panel:
        assert panel.show(bytes(brell.PICTURE_BYTES))     # a whole paint goes whole
        painted = panel.writes
        assert panel.show(stripes)                          # its first part, the rest from the thread
    virtual_panel.finish()

    packed = stripes.tobytes()
    change = sum(len(address(0, y)) + len(data(packed[y * 80:(y + 1) * 80])) for y in range(0, 480, 2))
    assert len(virtual_panel.line()) == BLANK_PAINT + change
    # A write at least for each budget's worth, where the whole change would
    # go in writes of GATHER_BYTES.
    assert panel.writes - painted >= -(-change // 2000)
    assert_same_picture(virtual_panel.picture(), stripes)


def test_the_stubs_name_what_the_module_has():
    # The extension's stub lists every name _brell exports, and no other.
    import ast
    stub = os.path.join(os.path.dirname(brell.__file__), "_brell.pyi")
    tree = ast.parse(open(stub).read())
    names = {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    names |= {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    exported = {n for n in dir(brell._brell) if not n.startswith("_")}
    assert names == exported
    methods = {f.name for f in next(n for n in tree.body if isinstance(n, ast.ClassDef)).body
               if isinstance(f, ast.FunctionDef) and not f.name.startswith("_")}
    assert methods == {n for n in dir(brell._brell.Display) if not n.startswith("_")}


def test_statuses_are_the_librarys_list():
    # The statuses come from BRELL_STATUS_LIST in brell_status.h: the module
    # has each by its name and number, and the stubs name each.
    import re
    from brell import _brell
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../panel/include/brell/brell_status.h")) as f:
        listed = dict((n, int(v)) for n, v in re.findall(r"X\((\w+), (-?\d+),", f.read()))
    assert len(listed) >= 16
    for name, value in listed.items():
        assert getattr(_brell, name) == value, name
        assert _brell.status_text(value) != "unknown status", name
    with open(os.path.join(os.path.dirname(brell.__file__), "_brell.pyi")) as f:
        stubbed = set(re.findall(r"^([A-Z_]+): int$", f.read(), re.M))
    constants = {"WIDTH", "HEIGHT", "BAUD", "REFRESH_S", "GATHER_BYTES", "PICTURE_BYTES"}
    assert stubbed - constants == set(listed), "python/brell/_brell.pyi against BRELL_STATUS_LIST"


def test_a_console_font_draws_its_glyphs():
    # Debian's console font, gzipped as console-setup ships it: "Grüße" into
    # a mode "1" image and into packed bytes alike, each glyph 8 pixels wide;
    # the umlaut is not its plain letter.
    font = brell.ConsoleFont("/usr/share/consolefonts/Lat15-Fixed16.psf.gz")
    image = Image.new("1", (640, 480))
    assert font.draw(image, (10, 20), "Grüße") == 10 + 5 * 8
    packed = bytearray(brell.PICTURE_BYTES)
    font.draw(packed, (10, 20), "Grüße")
    assert bytes(packed) == image.tobytes()
    box = image.getbbox()
    assert box is not None and 10 <= box[0] and box[2] <= 50 and 20 <= box[1] and box[3] <= 36
    plain = Image.new("1", (640, 480))
    font.draw(plain, (10, 20), "Gruße")
    assert plain.tobytes() != image.tobytes()
    with pytest.raises(ValueError, match="mode"):
        font.draw(Image.new("L", (640, 480)), (0, 0), "x")
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".psf") as bad:
        bad.write(b"not a font")
        bad.flush()
        with pytest.raises(ValueError, match="PSF"):
            brell.ConsoleFont(bad.name)
