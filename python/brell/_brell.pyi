"""The panel library for brell.Panel: status codes, no exceptions of its own."""

PICTURE_BYTES: int
WIDTH: int
HEIGHT: int
BAUD: int
REFRESH_S: int
GATHER_BYTES: int
# The library's statuses (brell_status.h), by their names without BRELL_.
OK: int
DISPLAY_REOPENED: int
DISPLAY_PARTIAL: int
LINK_SHORT: int
LINK_OS_ERROR: int
LINK_NO_PORT: int
LINK_NO_BOUND: int
OPEN_CANNOT_OPEN: int
OPEN_CANNOT_READ: int
OPEN_CANNOT_APPLY: int
DISPLAY_LOST_STALLED: int
DISPLAY_LOST_FAILED: int
DISPLAY_NO_LINE: int
DISPLAY_NOT_OPEN: int
SENDER_NO_LOCK: int
SENDER_TIMEOUT: int
OPTIONS_SIZE: int
FONT_DAMAGED: int


def status_text(status: int) -> str:
    """One line for a status."""


class Display:
    """One panel: its own port and change-only display."""

    def __init__(self) -> None: ...
    def open(self, port: str, stall_ms: int = 0, refresh_s: int = 0,
             reopen_ms: int = 0, budget_bytes: int = 0) -> tuple[int, int, str]:
        """(status, errno, reason): OK, 0 and "" when open; ValueError when open already."""
    def finish(self) -> None:
        """With a budget: waits, at most 5 s, until the rest of the last picture has gone out."""
    def close(self) -> None: ...
    def show(self, picture: bytes | bytearray | memoryview) -> int:
        """38,400 packed bytes (else ValueError); OK, DISPLAY_REOPENED or a DISPLAY_* failure."""
    def show_rows(self, rows: int) -> int:
        """A 640x480 mode "1" image by the address of its row pointers."""
    def pwm(self, value: int) -> int:
        """As show gives it."""
    def counters(self) -> tuple[int, int, int, int, bool]:
        """(bytes, writes, lines lost, reopens, line up) since the open."""


def draw_text(picture: bytearray | memoryview, font: bytes, x: int, y: int, text: str) -> int:
    """Draws text (UTF-8) in a PSF console font into 38,400 packed bytes; the x after it."""
