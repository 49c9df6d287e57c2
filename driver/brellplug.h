// brellplug: the display host's driver for the panel.
//
// The host loads the library by file name and looks the thirteen functions
// up by their plain names (ordinals 1..13 follow the alphabetical order, see
// brellplug.def).  Every argument is one 32-bit slot on 32-bit Windows, where
// each export removes its own slots (stdcall), so the slot counts below are
// the interface.  Elsewhere the exports are plain C functions of the same
// shape.
//
// Life cycle of one load: Idle (nothing open) -> the first LCD_SetIOPropertys
// whose port opens sends the start sequence -> Running -> LCD_CleanUp sends
// the stop sequence and closes the port -> Closed, for good: the driver does
// not start again until the library is loaded anew.
//
// Everything runs on the caller's thread; calls must not overlap.  Nothing
// is allocated, printed or logged.
#pragma once

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define BRELL_CALL __stdcall
#else
#define BRELL_CALL
#endif

enum {
    DRIVER_INFO_SIZE = 264,
    DRIVER_NAME_FIELD = 256,
    HOST_FRAME_WIDTH = 320,
    HOST_FRAME_HEIGHT = 240,
    HOST_FRAME_BYTES = HOST_FRAME_WIDTH * HOST_FRAME_HEIGHT,
    QUADRANT_ROW_BUFFER = 256,
};

// The host frame's quadrant markers: bytes 1..4 of row 0, in this order.
// The first zero one picks the quadrant; with none zero the frame goes
// nowhere.  A host (plughost, the demo cube) sets them with
// frame_set_markers.
enum {
    QUAD_TOP_LEFT = 0,
    QUAD_TOP_RIGHT = 1,
    QUAD_BOTTOM_LEFT = 2,
    QUAD_BOTTOM_RIGHT = 3,
    QUAD_NONE = 4,  // all four markers set: the driver sends nothing
};

// Sets bytes 1..4 so that q is picked: markers before q are 1, marker q is
// 0, the ones after it keep their pixels.  QUAD_NONE sets all four to 1.
static inline void frame_set_markers(uint8_t* frame, int q)
{
    for (int m = 0; m < 4; ++m) {
        if (m < q)
            frame[1 + m] = 1;
        else if (m == q)
            frame[1 + m] = 0;
    }
}

// The thirteen exports, written once: X(name, ordinal, slots, handle).
// Ordinals 1..13 follow the alphabetical order of the names; slots are the
// 32-bit argument slots each export removes on 32-bit Windows (DLL_GetInfo's
// one is the hidden address of its by-value result); handle is a short
// lower-case name for a host's binding table.  The linker reads the same
// names from brellplug.def (with the ordinals) and brellplug.version; a test
// checks that both agree with this list, and the slots with the prototypes.
// tests/check_exports.sh reads a built library against the .def and the
// slots given here.
#define BRELLPLUG_EXPORTS(X)                            \
    X(DLL_GetInfo, 1, 1, get_info)                      \
    X(LCD_CleanUp, 2, 0, clean_up)                      \
    X(LCD_ConfigDialog, 3, 0, config_dialog)            \
    X(LCD_Customize, 4, 5, customize)                   \
    X(LCD_GetCGRAMChar, 5, 1, get_cgram_char)           \
    X(LCD_Init, 6, 0, init)                             \
    X(LCD_IsReadyToReceive, 7, 0, is_ready)             \
    X(LCD_SendToController, 8, 1, send_to_controller)   \
    X(LCD_SendToGfxMemory, 9, 6, send_to_gfx_memory)    \
    X(LCD_SendToMemory, 10, 1, send_to_memory)          \
    X(LCD_SetCGRAMChar, 11, 17, set_cgram_char)         \
    X(LCD_SetIOPropertys, 12, 14, set_io_propertys)     \
    X(LCD_SetOutputAddress, 13, 2, set_output_address)

// Returned by value; bytes 256..263 belong to the host's interface.
struct DriverInfo {
    uint8_t bytes[DRIVER_INFO_SIZE];
};
static_assert(sizeof(DriverInfo) == DRIVER_INFO_SIZE, "DriverInfo is 264 bytes");

extern "C" {

// Slot: the hidden address of the caller's 264-byte result (ret 4 on 32-bit
// Windows).  Name, then 01 00 00 01 00 08 08 08.  Reads and changes no state.
DriverInfo BRELL_CALL DLL_GetInfo(void);

// Stop sequence (0E 02 0A, 0E 03 00, 0E 0B), then the port is closed.
// Harmless before any start and when called again.
void BRELL_CALL LCD_CleanUp(void);

void BRELL_CALL LCD_ConfigDialog(void);
void BRELL_CALL LCD_Customize(int32_t, int32_t, int32_t, int32_t, int32_t);

// The low byte of its slot.
uint8_t BRELL_CALL LCD_GetCGRAMChar(int32_t c);

void BRELL_CALL LCD_Init(void);

// Always 1, whatever the state.
uint8_t BRELL_CALL LCD_IsReadyToReceive(void);

void BRELL_CALL LCD_SendToController(int32_t);

// frame: 320x240 pixel bytes, row-major; bytes 1..4 pick the quadrant (the
// first zero one: top left, top right, bottom left, bottom right; none zero:
// nothing is sent).  Exactly the 76,800 bytes are read.  Slots 2..6 unread.
void BRELL_CALL LCD_SendToGfxMemory(const uint8_t* frame, int32_t, int32_t, int32_t,
                                    int32_t, int32_t);

void BRELL_CALL LCD_SendToMemory(int32_t);
void BRELL_CALL LCD_SetCGRAMChar(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t);

// port: handed to link_open while Idle (1,000,000 baud), not read later.
// pwm_on: low byte nonzero sends the low byte of pwm.
// Returns the OpenStatus (1..3) of a failed open, else the PWM write's
// LinkStatus; with no PWM value 0 while a port is held and -3 when none is.
int32_t BRELL_CALL LCD_SetIOPropertys(const char* port, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t, int32_t pwm_on,
                                      int32_t pwm, int32_t, int32_t, int32_t);

// Address command for pixel column x, pixel row 8 * y (shift in 32 bits, no
// range check); returns that write's LinkStatus.
int32_t BRELL_CALL LCD_SetOutputAddress(int32_t x, int32_t y);

}  // extern "C"
