"""The 640x480 serial LCD panel from Python.

    import brell
    from PIL import Image, ImageDraw

    picture = Image.new("1", (640, 480))
    ImageDraw.Draw(picture).text((10, 10), "Hello", fill=1)
    with brell.Panel("/dev/ttyUSB0") as panel:
        panel.pwm = 150
        panel.show(picture)          # the whole picture, the first time
        panel.show(picture)          # nothing: nothing changed

A picture is a Pillow image of 640x480 pixels or 38,400 packed bytes (480
rows of 80 bytes, bit 7 the leftmost pixel), as a mode "1" image's
tobytes() gives them.  A 1 bit (white in Pillow) is a set, dark pixel on
the panel, as with luma's LCD drivers.  Other modes are made two-colour by
Pillow's convert("1"), which dithers (Floyd-Steinberg); invert a picture
drawn dark on light first (PIL.ImageOps.invert) to see it the right way
round.

Only what differs from what the panel shows goes out.  The port is written
with the interpreter lock released, so other threads run meanwhile.  A
process may hold any number of panels, each on its own port.

brell.luma is the panel as a device of luma.core.
"""

import errno as _errno
import os as _os
import threading as _threading

from PIL import Image as _Image

from . import _brell

__all__ = ["Panel", "PanelError", "PortError", "PortBusyError", "LineError",
           "PanelClosedError", "packed_picture", "ConsoleFont", "WIDTH", "HEIGHT", "PICTURE_BYTES",
           "REFRESH_S"]

WIDTH = _brell.WIDTH
HEIGHT = _brell.HEIGHT
PICTURE_BYTES = _brell.PICTURE_BYTES
REFRESH_S = _brell.REFRESH_S


class PanelError(OSError):
    """The port or the line failed: errno (None when the system gave none),
    strerror the reason and what to do, filename the port."""

    def __str__(self):
        return self.strerror or OSError.__str__(self)


class PortError(PanelError):
    """The port cannot be opened; str() gives the reason and what to do."""


class PortBusyError(PortError):
    """Another program, or another Panel of this process, holds the port."""


class LineError(PanelError):
    """A write to the port failed and the port was closed; the next show()
    opens it again and, once it opens, sends the whole picture."""


class PanelClosedError(ValueError):
    """The panel was closed (like a closed file, a ValueError)."""


def _srgb_light(v):
    """The light (0..1) of an sRGB code value 0..255."""
    c = v / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _srgb_code(light):
    """The sRGB code value 0..255 of a light 0..1."""
    light = min(1.0, max(0.0, light))
    c = 12.92 * light if light <= 0.0031308 else 1.055 * light ** (1 / 2.4) - 0.055
    return int(round(c * 255))


# A set pixel is dark, so an "L" value v is shown as the panel's grey
# 255 - v.  Pillow's Floyd-Steinberg sets the share v / 255: the value
# whose share of set pixels leaves the panel lit at the light of grey
# 255 - v, as the eye adds up the panel's pixels.
_LIGHT_TO_SET = [int(round(255 * (1 - _srgb_light(255 - v)))) for v in range(256)]
_TO_LINEAR = [int(round(255 * _srgb_light(v))) for v in range(256)]
_TO_CODE = [_srgb_code(v / 255.0) for v in range(256)]
_TONES = ("light", "srgb")


def _two_colour(picture, tone="light"):
    """picture as a 640x480 mode "1" image, or ValueError."""
    if tone not in _TONES:
        raise ValueError("tone is \"light\" or \"srgb\", not %r" % (tone,))
    if picture.size != (WIDTH, HEIGHT):
        raise ValueError("the panel shows pictures of %dx%d pixels, not %dx%d: "
                         "resize or crop it first (Image.resize, ImageOps.fit)"
                         % (WIDTH, HEIGHT, picture.width, picture.height))
    if picture.mode != "1":
        try:
            if tone == "light":
                if picture.mode in ("RGB", "RGBA", "P", "CMYK", "YCbCr"):
                    # The luminance of linear sRGB, coded back as a grey.
                    linear = picture.convert("RGB").point(_TO_LINEAR * 3)
                    picture = linear.convert("L", (0.2126, 0.7152, 0.0722, 0)).point(_TO_CODE)
                picture = picture.convert("L").point(_LIGHT_TO_SET)
            picture = picture.convert("1")
        except (ValueError, OSError) as failure:
            raise ValueError("a picture of mode %r cannot be made two-colour (%s): "
                             "convert it to \"L\" or \"RGB\" first"
                             % (picture.mode, failure)) from None
    return picture


def _row_pointers(picture):
    """Address of a loaded mode "1" image's row pointers, None where this
    Pillow does not tell it (unsafe_ptrs is gone from newer ones)."""
    picture.load()
    try:
        return dict(picture.im.unsafe_ptrs)["image"] or None
    except (AttributeError, KeyError, TypeError):
        return None


def packed_picture(picture, tone="light"):
    """The 38,400 packed bytes of a picture, as Panel.show takes it.

    picture: a Pillow image of 640x480 (mode "1" as is; any other mode
    Pillow can make two-colour, dithered by convert("1")), or a bytes-like
    object of exactly 38,400 bytes.  tone "light" (default): a grey's share
    of set pixels is chosen so that the panel's light is the grey's light,
    as the eye adds up pixels (colours by the luminance of linear sRGB);
    "srgb": Pillow's convert("1") as it is, by code value.  ValueError for
    a wrong size, length, mode or tone, TypeError for anything else.
    """
    if isinstance(picture, _Image.Image):
        return _two_colour(picture, tone).tobytes()
    try:
        view = memoryview(picture)
    except TypeError:
        raise TypeError("a picture is a PIL.Image.Image or %d packed bytes, not %s"
                        % (PICTURE_BYTES, type(picture).__name__)) from None
    with view:
        if view.nbytes != PICTURE_BYTES:
            raise ValueError("a packed picture is %d bytes (480 rows of 80, bit 7 the "
                             "leftmost pixel), not %d" % (PICTURE_BYTES, view.nbytes))
    return picture


class ConsoleFont:
    """A console font of PSF 1 or 2 (Debian's console-setup-linux has them in
    /usr/share/consolefonts, gzipped: read either way), 8 pixels wide like
    the board's own characters, for the text Pillow's fonts do not draw
    pixel for pixel.

        font = brell.ConsoleFont("/usr/share/consolefonts/Lat15-Fixed16.psf.gz")
        font.draw(picture, (10, 10), "Grüße")   # a 640x480 mode "1" image
    """

    def __init__(self, path):
        import gzip
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        self._data = data
        _brell.draw_text(bytearray(PICTURE_BYTES), data, 0, 0, "")  # ValueError for no PSF font

    def draw(self, picture, xy, text):
        """Sets the pixels of text's glyphs (a 1 bit, white in Pillow: dark on
        the panel) with the top-left corner at xy, into a 640x480 mode "1"
        Pillow image or a bytearray of 38,400 packed bytes.  Returns the x
        after the text."""
        x, y = xy
        if isinstance(picture, _Image.Image):
            if picture.mode != "1" or picture.size != (WIDTH, HEIGHT):
                raise ValueError("draws into a 640x480 mode \"1\" image, not %s %dx%d"
                                 % (picture.mode, picture.width, picture.height))
            packed = bytearray(picture.tobytes())
            end = _brell.draw_text(packed, self._data, x, y, text)
            picture.frombytes(bytes(packed))
            return end
        return _brell.draw_text(picture, self._data, x, y, text)


# What each failing status of the library raises.  The message is the
# link's reason for a failed open, else the library's text for the status.
_FAILURES = {
    _brell.OPEN_CANNOT_OPEN: PortError,
    _brell.OPEN_CANNOT_READ: PortError,
    _brell.OPEN_CANNOT_APPLY: PortError,
    _brell.LINK_NO_BOUND: PortError,
    _brell.SENDER_NO_LOCK: PortError,
    _brell.DISPLAY_LOST_STALLED: LineError,
    _brell.DISPLAY_LOST_FAILED: LineError,
    _brell.DISPLAY_NO_LINE: LineError,
    _brell.DISPLAY_NOT_OPEN: PanelClosedError,
}


class Panel:
    """The panel on a serial port, opened at 1,000,000 baud, 8N1, CTS flow control.

    port: the tty (or a link to it, such as the virtual panel's COM5).
    write_limit_ms: a write that finds the line taking no byte this long
    fails with LineError instead of waiting; 0 (default) waits as long as
    the board holds CTS off.
    reopen_ms: None (default): a lost line raises LineError from the call
    that finds it (the panel's thread meanwhile tries to open the port again
    every 0.1 s).  A number: the program keeps going; show() and the PWM
    value return False instead of raising while the line is lost, the port
    is opened again at most once per reopen_ms milliseconds, and once it
    opens the panel is painted whole (lost_lines, reopens and line_up tell).
    refresh_s: while nothing else goes out, the rows are sent again, one
    after the other, so that the whole panel is renewed every refresh_s
    seconds (default REFRESH_S, 30) within 5 % of the line: a board reset
    or power-cycled on a line that stays open gets its picture back.  0
    switches it off.
    budget_bytes: 0 (default): every show sends its whole change.  More: for
    what moves (the line's 100,000 bytes a second over the frames a
    second: 4000 at 25), a show whose change costs more sends the rows
    in order from where the last part stopped, within the budget, and the panel's thread the
    rest unless the next show comes first; show() then returns True at
    once, the panel on its way.

    A process may hold any number of panels, each on its own port, and use
    them from any threads.  Raises PortBusyError when another program or
    another Panel holds the port, PortError with the reason for any other
    failure.
    """

    def __init__(self, port="/dev/ttyUSB0", write_limit_ms=0, refresh_s=None, reopen_ms=None, budget_bytes=0):
        self.port = _os.fsdecode(port)          # str, bytes or a path object
        if "\0" in self.port:
            raise ValueError("a port name holds no NUL character: %r" % self.port)
        self._closed = True
        self._pwm = None
        self._lock = _threading.Lock()
        self._display = _brell.Display()
        refresh_s = REFRESH_S if refresh_s is None else int(refresh_s)
        if refresh_s < 0:
            raise ValueError("refresh_s is 0 (no refresh) or more seconds, not %d" % refresh_s)
        self.refresh_s = refresh_s
        self.reopen_ms = None if reopen_ms is None else int(reopen_ms)
        if self.reopen_ms is not None and self.reopen_ms < 0:
            raise ValueError("reopen_ms is None (raise on a lost line) or 0 or more, not %d" % self.reopen_ms)
        self.budget_bytes = int(budget_bytes)
        if self.budget_bytes < 0:
            raise ValueError("budget_bytes is 0 (every change whole) or more bytes, not %d" % self.budget_bytes)
        self._final = (0, 0, 0, 0, False)
        status, failure, reason = self._display.open(self.port, int(write_limit_ms), refresh_s,
                                                     self.reopen_ms or 0, self.budget_bytes)
        if status != _brell.OK:
            failing = _FAILURES.get(status, PortError)
            if failing is PortError and failure in (_errno.EBUSY, _errno.EWOULDBLOCK):
                failing = PortBusyError
            raise failing(failure or None, reason or _brell.status_text(status), self.port)
        self._closed = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if not getattr(self, "_closed", True):
            self.close()

    def __repr__(self):
        return "<brell.Panel %s%s>" % (self.port, " closed" if self._closed else "")

    @property
    def closed(self):
        return self._closed

    def _check_open(self):
        if self._closed:
            raise PanelClosedError("the panel on %s is closed" % self.port)

    def show(self, picture, tone="light"):
        """Brings the panel to picture, sending only what changed.

        picture and tone as packed_picture() takes them.  The first picture after
        opening goes out whole.  A failed write closes the port: LineError,
        or with reopen_ms a return of False.  The panel's thread, and the
        next show, open it again and, once it opens, send the last PWM value
        and paint the whole picture.  True when the panel shows picture
        (with budget_bytes: or is on its way to it).
        """
        self._check_open()
        rows = None
        if isinstance(picture, _Image.Image):
            picture = _two_colour(picture, tone)
            rows = _row_pointers(picture)
        if rows is not None:
            status = self._display.show_rows(rows)     # picture stays referenced here
        else:
            status = self._display.show(packed_picture(picture))
        return self._result(status)

    def _result(self, status):
        if status in (_brell.OK, _brell.DISPLAY_REOPENED, _brell.DISPLAY_PARTIAL):
            return True
        failing = _FAILURES.get(status, LineError)
        if failing is PanelClosedError:
            self._check_open()
        if self.reopen_ms is None or failing is not LineError:
            message = "writing to %s failed: %s" % (self.port, _brell.status_text(status))
            raise failing(message) if failing is PanelClosedError else failing(None, message, self.port)
        return False

    def clear(self):
        """All pixels clear; the result as show() gives it."""
        return self.show(bytes(PICTURE_BYTES))

    @property
    def pwm(self):
        """The last PWM value sent (0..255), None before the first."""
        return self._pwm

    @pwm.setter
    def pwm(self, value):
        self._check_open()
        value = int(value)
        if not 0 <= value <= 255:
            raise ValueError("a PWM value is 0..255, not %d" % value)
        self._result(self._display.pwm(value))   # with reopen_ms, sent again once the line is back
        self._pwm = value

    brightness = pwm

    @property
    def bytes_sent(self):
        """Bytes put on the line since the panel was opened."""
        return self._counters()[0]

    @property
    def writes(self):
        """Link writes (each one operating-system write) since the panel was opened.

        A show's commands are gathered into writes of up to
        _brell.GATHER_BYTES bytes: a small change is one write, a whole
        panel ten."""
        return self._counters()[1]

    @property
    def lost_lines(self):
        """Times the line was lost since the panel was opened."""
        return self._counters()[2]

    @property
    def reopens(self):
        """Times a lost line was opened again (and the panel painted whole)."""
        return self._counters()[3]

    @property
    def line_up(self):
        """True while the port is open and the line works."""
        return self._counters()[4]

    def _counters(self):
        return self._display.counters() if not self._closed else self._final

    def close(self):
        """Closes the port; harmless when closed already.  With budget_bytes
        the rest of the last picture goes out first (within 5 s)."""
        with self._lock:
            if self._closed:
                return
            self._display.finish()
            self._final = self._display.counters()[:4] + (False,)
            self._display.close()
            self._closed = True
