"""The panel as a luma.core device (Debian: python3-luma.core).

    from luma.core.render import canvas
    from brell.luma import panel

    device = panel(port="/dev/ttyUSB0")
    with canvas(device) as draw:
        draw.text((10, 10), "Hello", fill="white")

Everything luma.core writes against a device works on it: canvas,
terminal, viewport, snapshot and hotspot, sprite_system; sevensegment
through segment_display, which draws its digits large.  luma's "on"
pixel (fill "white", a 1 bit) is a set, dark pixel on the panel, as on
luma's LCD drivers.  display() sends only what changed since the last
picture, so a caller need not keep track of what it redraws.

contrast(level) sets the PWM value (0..255); hide() sends PWM 0 and show()
the contrast level again.  cleanup() (also at interpreter exit) clears the
panel and sends PWM 0 unless persist is True, then closes the port.
"""

from luma.core.device import device as _device
from luma.core.interface.serial import noop as _noop
from luma.core.mixin import capabilities as _capabilities
from PIL import Image as _Image, ImageDraw as _ImageDraw

from . import Panel, WIDTH, HEIGHT

__all__ = ["panel", "segment_display", "segment_mapper"]


class panel(_device):
    """The 640x480 panel on a serial port.

    port: the tty (or a link to it); rotate: 0..3, a quarter turn each
    (luma's rule: 1 and 3 give a 480x640 device); contrast: the PWM value
    sent at start (0..255); write_limit_ms, refresh_s, reopen_ms and
    budget_bytes as brell.Panel takes them (budget_bytes for an animation:
    100,000 bytes a second over its frames a second).  A luma program outlives its line by default
    (reopen_ms 1000): while the adapter is out display() returns as if
    shown, and once the port opens again the panel is painted whole.
    """

    def __init__(self, port="/dev/ttyUSB0", rotate=0, contrast=150, write_limit_ms=0, refresh_s=None,
                 reopen_ms=1000, budget_bytes=0, **kwargs):
        self._panel = None
        super().__init__(serial_interface=_noop())
        self.capabilities(WIDTH, HEIGHT, rotate, mode="1")
        self._panel = Panel(port, write_limit_ms=write_limit_ms, refresh_s=refresh_s, reopen_ms=reopen_ms,
                            budget_bytes=budget_bytes)
        self._level = None
        self.contrast(contrast)

    @property
    def bytes_sent(self):
        """Bytes put on the line since the device was made."""
        return self._panel.bytes_sent

    def display(self, image):
        """Shows a Pillow image of the device's size, sending only what changed."""
        if image.size != self.size:
            raise ValueError("this device takes pictures of %dx%d pixels, not %dx%d"
                             % (self.width, self.height, image.width, image.height))
        self._panel.show(self.preprocess(image))

    def contrast(self, level):
        """The PWM value, 0..255."""
        level = int(level)
        if not 0 <= level <= 255:
            raise ValueError("a contrast level is 0..255, not %d" % level)
        self._panel.pwm = level
        self._level = level

    def hide(self):
        """PWM 0; the picture stays on the panel."""
        self._panel.pwm = 0

    def show(self):
        """The contrast level again, after hide()."""
        self._panel.pwm = self._level

    def cleanup(self):
        """Unless persist: clear the panel, PWM 0.  Then close the port (once)."""
        if self._panel is None or self._panel.closed:
            return
        try:
            if not self.persist:
                self.hide()
                self.clear()
        finally:
            self._panel.close()


# Seven-segment codes as luma's seven-segment devices take them: bit 7 the
# decimal point, bits 6..0 the segments A (top), B, C, D (bottom), E, F, G
# (middle), clockwise from the top.
_SEGMENTS = {
    " ": 0x00, "-": 0x01, "_": 0x08, "=": 0x09, "'": 0x02, '"': 0x22, "0": 0x7E, "1": 0x30,
    "2": 0x6D, "3": 0x79, "4": 0x33, "5": 0x5B, "6": 0x5F, "7": 0x70, "8": 0x7F, "9": 0x7B,
    "A": 0x77, "B": 0x1F, "C": 0x4E, "D": 0x3D, "E": 0x4F, "F": 0x47, "G": 0x5E, "H": 0x37,
    "I": 0x06, "J": 0x3C, "L": 0x0E, "N": 0x15, "O": 0x1D, "P": 0x67, "R": 0x05, "S": 0x5B,
    "T": 0x0F, "U": 0x3E, "Y": 0x3B,
}


def segment_mapper(text, notfound="_"):
    """The codes of text, one byte a character; a "." lights the decimal
    point of the character before it (or stands alone)."""
    previous = None
    for char in text:
        if char == ".":
            if previous is None:
                yield 0x80
            else:
                yield previous | 0x80
                previous = None
            continue
        if previous is not None:
            yield previous
        previous = _SEGMENTS.get(char.upper(), _SEGMENTS.get(notfound, 0x08))
    if previous is not None:
        yield previous


class segment_display(_capabilities):
    """A row of seven-segment digits drawn large on a device, for
    luma.core.virtual.sevensegment:

        from luma.core.virtual import sevensegment
        digits = sevensegment(segment_display(device, digits=8))
        digits.text = "12.34.56"

    sevensegment draws each character's code as a column of eight pixels,
    the last character leftmost, as a row of LED digits takes it; this
    reads them back and draws the segments into box (left, top, right,
    bottom) of device, which shows nothing else.
    """

    def __init__(self, device, digits=8, box=None):
        self._device = device                     # before capabilities(), which sets persist
        persist = getattr(device, "persist", False)
        self.capabilities(digits, 8, 0, mode="1")
        self._device.persist = persist
        self.segment_mapper = segment_mapper
        self.box = box or (20, device.height // 2 - 100, device.width - 20, device.height // 2 + 100)

    def display(self, image):
        pixels = image.load()
        picture = _Image.new(self._device.mode, self._device.size)
        draw = _ImageDraw.Draw(picture)
        left, top, right, bottom = self.box
        cell = (right - left) / self.width
        for place in range(self.width):
            column = self.width - 1 - place   # the last character in column 0
            code = sum(1 << bit for bit in range(8) if pixels[column, bit])
            x0 = left + place * cell
            _draw_digit(draw, x0 + cell * 0.1, top, x0 + cell * 0.8, bottom, code)
        self._device.display(picture)

    # The device calls luma programs make on a seven-segment device, passed
    # to the device the digits are drawn on.
    def contrast(self, level):
        self._device.contrast(level)

    def hide(self):
        self._device.hide()

    def show(self):
        self._device.show()

    def clear(self):
        self._device.clear()

    def cleanup(self):
        self._device.cleanup()

    @property
    def persist(self):
        return getattr(self._device, "persist", False)

    @persist.setter
    def persist(self, value):
        self._device.persist = value


def _draw_digit(draw, left, top, right, bottom, code):
    """Segments of code as bars; the decimal point right of the bottom bar."""
    t = max(2, int((right - left) / 5))           # bar thickness
    mid = (top + bottom) // 2
    l, r, tp, bt = int(left), int(right), int(top), int(bottom)
    bars = {
        6: (l + t, tp, r - t, tp + t - 1),                 # A
        5: (r - t + 1, tp + t, r, mid - 1),                # B
        4: (r - t + 1, mid + 1, r, bt - t),                # C
        3: (l + t, bt - t + 1, r - t, bt),                 # D
        2: (l, mid + 1, l + t - 1, bt - t),                # E
        1: (l, tp + t, l + t - 1, mid - 1),                # F
        0: (l + t, mid - t // 2, r - t, mid - t // 2 + t - 1),  # G
        7: (r + t, bt - t + 1, r + 2 * t - 1, bt),         # decimal point
    }
    for bit, rectangle in bars.items():
        if code >> bit & 1:
            draw.rectangle(rectangle, fill="white")
