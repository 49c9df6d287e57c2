"""luma.core's own drawing on the panel, pixel for pixel against its dummy device.

Each scene runs twice: on brell.luma.panel into the virtual panel, and on
luma.core's dummy device of the same size, mode and rotation.  What panelsim
decoded from the line must equal the dummy's last image, pixel for pixel.
The scenes draw several pictures in a row, so the panel's picture is the
sum of change-only updates while the dummy keeps each whole.
"""

import threading
import time

import pytest
from luma.core.device import dummy
from luma.core.render import canvas
from luma.core.virtual import hotspot, sevensegment, terminal, viewport
from PIL import Image, ImageDraw

from brell.luma import panel, segment_display, segment_mapper

from conftest import assert_same_picture


def shapes(device):
    with canvas(device) as draw:
        draw.rectangle(device.bounding_box, outline="white")
        draw.rectangle((20, 20, 300, 200), fill="white")
        draw.rectangle((40, 40, 100, 100), fill="black")  # a hole in the white block
        draw.ellipse((320, 30, 620, 230), outline="white", width=3)
        draw.line((0, 479, 639, 250), fill="white")
        draw.polygon([(100, 300), (200, 460), (10, 460)], outline="white", fill="white")
        draw.point([(x, 400) for x in range(300, 600, 3)], fill="white")
        draw.text((330, 300), "luma.core on the panel 0123456789", fill="white")


def dithered_gradient(device):
    # canvas(dither=True): an RGB picture that luma turns into one bit itself.
    with canvas(device, dither=True) as draw:
        for x in range(device.width):
            level = x * 255 // (device.width - 1)
            draw.line((x, 0, x, device.height // 2), fill=(level, level, level))
        draw.text((10, 300), "dithered by luma's canvas", fill="white")


def clock_frames(device):
    # A clock redrawn second by second: the panel gets only the changes.
    for second in range(5):
        with canvas(device) as draw:
            draw.text((250, 230), "12:34:%02d" % second, fill="white")
            draw.rectangle((240, 220, 330, 250), outline="white")


def terminal_scrolling(device):
    # More lines than the screen holds: the terminal scrolls.
    term = terminal(device, animate=False)
    for n in range(term.height + 7):
        term.println("line %d of the terminal, with some text after it" % n)
    term.puts("no line break\tafter a tab")
    term.flush()


def viewport_scrolled(device):
    # A viewport twice the panel's width, hotspots drawn into it, scrolled.
    def label(text):
        def draw_fn(draw, width, height):
            draw.rectangle((0, 0, width - 1, height - 1), outline="white")
            draw.text((5, 5), text, fill="white")
        return draw_fn

    virtual = viewport(device, width=device.width * 2, height=device.height)
    for i in range(6):
        virtual.add_hotspot(hotspot(200, 60, label("hotspot %d" % i)), (i * 210, i * 70))
    for x in (0, 100, 333, 640):
        virtual.set_position((x, 0))


def rotated_text(device):
    with canvas(device) as draw:
        draw.text((10, 10), "a quarter turn: %dx%d" % device.size, fill="white")
        draw.rectangle((0, 0, device.width - 1, 40), outline="white")


def big_image(device):
    # display() straight from a Pillow image of another mode (L), dithered by
    # Pillow on both sides the same way.
    picture = Image.new("L", device.size)
    draw = ImageDraw.Draw(picture)
    for y in range(device.height):
        draw.line((0, y, device.width - 1, y), fill=y * 255 // (device.height - 1))
    device.display(picture.convert(device.mode))


def seven_segment_text(device):
    digits = sevensegment(segment_display(device, digits=8))
    digits.text = "8.8.8.8.8.8.8.8."
    digits.text = "-12.5 HEL"


SCENES = [
    (shapes, 0),
    (dithered_gradient, 0),
    (clock_frames, 0),
    (terminal_scrolling, 0),
    (viewport_scrolled, 0),
    (rotated_text, 1),
    (rotated_text, 2),
    (big_image, 3),
    (seven_segment_text, 0),
]


@pytest.mark.parametrize("scene, rotate", SCENES,
                         ids=["%s-rotate%d" % (s.__name__, r) for s, r in SCENES])
def test_scene_matches_luma_dummy(virtual_panel, scene, rotate):
    oracle = dummy(width=640, height=480, rotate=rotate, mode="1")
    scene(oracle)

    device = panel(port=virtual_panel.port, rotate=rotate)
    device.persist = True           # leave the picture for the comparison
    scene(device)
    device.cleanup()
    virtual_panel.finish()

    assert_same_picture(virtual_panel.picture(), oracle.image)


def test_cleanup_clears_and_sends_pwm_zero(virtual_panel):
    device = panel(port=virtual_panel.port, contrast=200)
    shapes(device)
    device.cleanup()
    device.cleanup()                # a second cleanup (as at exit) does nothing
    virtual_panel.finish()

    assert virtual_panel.picture().getbbox() is None
    line = virtual_panel.line()
    assert line.startswith(bytes([0x0E, 0x02, 200]))
    assert bytes([0x0E, 0x02, 0]) in line
    assert "pwm 0" in virtual_panel.report()


def test_contrast_hide_show_are_pwm_values(virtual_panel):
    device = panel(port=virtual_panel.port, contrast=14)
    device.hide()
    device.show()
    device.contrast(255)
    with pytest.raises(ValueError, match="0..255"):
        device.contrast(256)
    device.persist = True
    device.cleanup()
    virtual_panel.finish()
    # 14 is ESC: doubled on the line.  Nothing else was drawn.
    assert virtual_panel.line() == bytes([0x0E, 0x02, 0x0E, 0x0E, 0x0E, 0x02, 0x00,
                                          0x0E, 0x02, 0x0E, 0x0E, 0x0E, 0x02, 0xFF])


def test_wrong_size_is_refused(virtual_panel):
    device = panel(port=virtual_panel.port)
    with pytest.raises(ValueError, match="640x480"):
        device.display(Image.new("1", (128, 64)))
    sent = device.bytes_sent
    device.persist = True
    device.cleanup()
    virtual_panel.finish()
    assert sent == 3 and len(virtual_panel.line()) == 3   # the PWM value alone


SEGMENT_CENTRES = {   # (x, y) inside each bar of one digit in box (0, 0, 100, 200)
    "A": (40, 5), "B": (75, 50), "C": (75, 150), "D": (40, 195),
    "E": (5, 150), "F": (5, 50), "G": (40, 100), "DP": (98, 195),
}


@pytest.mark.parametrize("text, lit", [
    ("8.", "A B C D E F G DP"),
    ("1", "B C"),
    ("7", "A B C"),
    ("-", "G"),
    ("E", "A D E F G"),
    ("?", "D"),          # not on a seven-segment display: luma's "_"
    (" ", ""),
])
def test_seven_segment_digit(text, lit):
    oracle = dummy(width=640, height=480, mode="1")
    # One digit whose bars span x 0..77 (10%..80% of its cell), y 0..200,
    # bars 15 pixels thick; the point right of them.
    digits = sevensegment(segment_display(oracle, digits=1, box=(-12, 0, 100, 200)))
    digits.text = text
    pixels = oracle.image.load()
    shown = {name for name, (x, y) in SEGMENT_CENTRES.items() if pixels[x, y]}
    assert shown == set(lit.split())


def test_segment_mapper_puts_a_dot_on_the_character_before():
    assert list(segment_mapper("1.2")) == [0x30 | 0x80, 0x6D]
    assert list(segment_mapper(".5..")) == [0x80, 0x5B | 0x80, 0x80]


def test_segment_display_passes_the_device_calls_on(virtual_panel):
    # What luma's seven-segment demos call on seg.device, on the panel.
    device = panel(port=virtual_panel.port)
    seg = segment_display(device, digits=4)
    digits = sevensegment(seg)
    digits.text = "12.34"
    seg.contrast(40)
    assert device._panel.pwm == 40
    seg.hide()
    assert device._panel.pwm == 0
    seg.show()
    assert device._panel.pwm == 40
    seg.persist = True
    assert device.persist is True
    seg.clear()
    seg.cleanup()
    assert device._panel.closed
    virtual_panel.finish()
    assert not any(virtual_panel.picture().tobytes()), "clear() left the panel blank"


def test_a_luma_program_outlives_a_replug(virtual_panel, tmp_path):
    # A clock-like program draws frame after frame from a thread while the
    # adapter is pulled out and plugged back in (panelsim ends, and a new
    # one comes up on the same name): it goes on without an exception, and
    # the new panel ends exactly on its last frame, as luma's dummy has it.
    from conftest import VirtualPanel
    device = panel(port=virtual_panel.port, refresh_s=0)
    device.persist = True
    stop, failures, frames = threading.Event(), [], [0]

    def draw_frames():
        try:
            while not stop.is_set():
                with canvas(device) as draw:
                    draw.text((300, 230), "frame %d" % frames[0], fill="white")
                frames[0] += 1
                time.sleep(0.02)
        except Exception as failure:        # the test fails on any
            failures.append(failure)

    drawer = threading.Thread(target=draw_frames)
    drawer.start()
    again = None
    try:
        time.sleep(0.5)
        virtual_panel.finish()
        lost_at = frames[0]
        time.sleep(1.0)                       # the program draws on, the line gone
        again = VirtualPanel(tmp_path / "again", port=virtual_panel.port)
        deadline = time.monotonic() + 20
        while device._panel.reopens == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.3)
    finally:
        stop.set()
        drawer.join(timeout=30)
    assert not failures, failures
    assert frames[0] > lost_at + 10, "the program kept drawing while the line was gone"
    assert device._panel.lost_lines >= 1 and device._panel.reopens >= 1
    assert device._panel.line_up
    oracle = dummy(width=640, height=480, mode="1")
    with canvas(oracle) as draw:
        draw.text((300, 230), "frame %d" % (frames[0] - 1), fill="white")
    device.cleanup()
    try:
        again.finish()
        assert_same_picture(again.picture(), oracle.image)
    finally:
        again.stop()
        again.log.close()
