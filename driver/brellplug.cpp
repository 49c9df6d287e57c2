// The driver's exports: life cycle, information record, quadrant transfer.
// All traffic goes through the protocol encoder and the serial link.
#include "brellplug.h"

#include <string.h>

#include "link.h"
#include "protocol.h"

// A host frame row is 320 pixels, 40 data bytes.
static_assert(QUADRANT_ROW_BUFFER >= ROW_BUFFER_FOR(HOST_FRAME_WIDTH / 8), "a frame row fits the buffer");

static const char DISPLAY_NAME[] = "Kestrovan 640x480 LCD";

// Set by the first LCD_SetIOPropertys whose port opens; never cleared within
// one load, so the driver does not start twice.
static uint8_t driver_started = 0;
// Whether this driver holds the link's port (Running); cleared by
// LCD_CleanUp.  Only the result of LCD_SetIOPropertys without a PWM value
// depends on it.
static uint8_t driver_port_held = 0;

static void driver_start_sequence(void)
{
    send_pwm(75);
    send_cmd03(0);
    put_command(CMD_0B);
}

static void driver_stop_sequence(void)
{
    send_pwm(10);
    send_cmd03(0);
    put_command(CMD_0B);
}

extern "C" {

DriverInfo BRELL_CALL DLL_GetInfo(void)
{
    static const uint8_t tail[DRIVER_INFO_SIZE - DRIVER_NAME_FIELD] = {1, 0, 0, 1, 0, 8, 8, 8};
    DriverInfo info;
    memset(info.bytes, 0, DRIVER_NAME_FIELD);
    memcpy(info.bytes, DISPLAY_NAME, sizeof DISPLAY_NAME - 1);
    memcpy(info.bytes + DRIVER_NAME_FIELD, tail, sizeof tail);
    return info;
}

void BRELL_CALL LCD_CleanUp(void)
{
    driver_stop_sequence();
    link_close();
    driver_port_held = 0;
}

void BRELL_CALL LCD_ConfigDialog(void) {}

void BRELL_CALL LCD_Customize(int32_t, int32_t, int32_t, int32_t, int32_t) {}

uint8_t BRELL_CALL LCD_GetCGRAMChar(int32_t c) { return (uint8_t)c; }

void BRELL_CALL LCD_Init(void) {}

uint8_t BRELL_CALL LCD_IsReadyToReceive(void) { return 1; }

void BRELL_CALL LCD_SendToController(int32_t) {}

void BRELL_CALL LCD_SendToGfxMemory(const uint8_t* frame, int32_t, int32_t, int32_t, int32_t,
                                    int32_t)
{
    // Marker bytes 1..4 of row 0; the first zero one picks the quadrant.
    static const uint32_t origin[4][2] = {{0, 0}, {320, 0}, {0, 240}, {320, 240}};
    int quadrant = 0;
    while (quadrant < 4 && frame[1 + quadrant] != 0)
        ++quadrant;
    if (quadrant == 4)
        return;
    const uint32_t x0 = origin[quadrant][0];
    const uint32_t y0 = origin[quadrant][1];

    uint8_t row[QUADRANT_ROW_BUFFER];
    for (uint32_t i = 0; i < HOST_FRAME_HEIGHT; ++i) {
        const uint8_t* line = frame + i * HOST_FRAME_WIDTH;
        uint32_t used = 0;
        for (uint32_t x = 0; x < HOST_FRAME_WIDTH; x += 8)
            used = append_packed(row, used, line + x);
        send_row(x0, y0 + i, row, used);
    }
}

void BRELL_CALL LCD_SendToMemory(int32_t) {}

void BRELL_CALL LCD_SetCGRAMChar(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t)
{
}

int32_t BRELL_CALL LCD_SetIOPropertys(const char* port, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t, int32_t pwm_on,
                                      int32_t pwm, int32_t, int32_t, int32_t)
{
    if (!driver_started) {
        const OpenStatus opened = link_open(port, LINK_BAUD);
        if (opened != OPEN_OK)
            return opened;
        driver_start_sequence();
        driver_started = 1;
        driver_port_held = 1;
    }
    if ((uint8_t)pwm_on != 0)
        return send_pwm((uint8_t)pwm);
    // No defined result here; never tell a host that a closed driver is fine.
    return driver_port_held ? LINK_OK : LINK_NO_PORT;
}

int32_t BRELL_CALL LCD_SetOutputAddress(int32_t x, int32_t y)
{
    return set_address((uint32_t)x, (uint32_t)y << 3);
}

}  // extern "C"
