"""The panel library for brell.Panel: status codes, no exceptions of its own."""

PICTURE_BYTES: int
WIDTH: int
HEIGHT: int
BAUD: int
REFRESH_S: int
GATHER_BYTES: int
OPEN_OK: int
OPEN_CANNOT_OPEN: int
OPEN_CANNOT_READ: int
OPEN_CANNOT_APPLY: int
LINK_OK: int
LINK_SHORT: int
LINK_OS_ERROR: int
LINK_NO_PORT: int
PANEL_HELD_HERE: int
PANEL_NOT_OPEN: int
PANEL_BAD_LENGTH: int
DISPLAY_OK: int
DISPLAY_REOPENED: int
DISPLAY_LOST_STALLED: int
DISPLAY_LOST_FAILED: int
DISPLAY_NO_LINE: int


class Display:
    """One panel: its own port and change-only display."""

    def __init__(self) -> None: ...
    def open(self, port: str, stall_ms: int = 0, refresh_s: int = 0,
             reopen_ms: int = 0) -> tuple[int, int, str]:
        """(status, errno, reason): OPEN_OK, 0 and "" when open."""
    def close(self) -> None: ...
    def show(self, picture: bytes | bytearray | memoryview) -> int:
        """38,400 packed bytes; a DISPLAY_* result, PANEL_NOT_OPEN or PANEL_BAD_LENGTH."""
    def show_rows(self, rows: int) -> int:
        """A 640x480 mode "1" image by the address of its row pointers."""
    def pwm(self, value: int) -> int:
        """A DISPLAY_* result or PANEL_NOT_OPEN."""
    def counters(self) -> tuple[int, int, int, int, bool]:
        """(bytes, writes, lines lost, reopens, line up) since the open."""
