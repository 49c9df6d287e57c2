"""The panel as a luma.core device (Debian: python3-luma.core).

    from luma.core.render import canvas
    from brell.luma import panel

    device = panel(port="/dev/ttyUSB0")
    with canvas(device) as draw:
        draw.text((10, 10), "Hello", fill="white")

Everything luma.core writes against a device works on it: canvas,
terminal, viewport, snapshot and hotspot, sprite_system.  luma's "on"
pixel (fill "white", a 1 bit) is a set, dark pixel on the panel, as on
luma's LCD drivers.  display() sends only what changed since the last
picture, so a caller need not keep track of what it redraws.

contrast(level) sets the PWM value (0..255); hide() sends PWM 0 and show()
the contrast level again.  cleanup() (also at interpreter exit) clears the
panel and sends PWM 0 unless persist is True, then closes the port.
"""

from luma.core.device import device as _device
from luma.core.interface.serial import noop as _noop

from . import Panel, WIDTH, HEIGHT

__all__ = ["panel"]


class panel(_device):
    """The 640x480 panel on a serial port.

    port: the tty (or a link to it); rotate: 0..3, a quarter turn each
    (luma's rule: 1 and 3 give a 480x640 device); contrast: the PWM value
    sent at start (0..255); write_limit_ms as brell.Panel takes it.
    """

    def __init__(self, port="/dev/ttyUSB0", rotate=0, contrast=150, write_limit_ms=0, **kwargs):
        self._panel = None
        super().__init__(serial_interface=_noop())
        self.capabilities(WIDTH, HEIGHT, rotate, mode="1")
        self._panel = Panel(port, write_limit_ms=write_limit_ms)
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
