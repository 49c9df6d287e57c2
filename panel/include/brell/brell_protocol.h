/* brell_protocol: the panel's byte protocol, written to a brell_link.
 *
 * Stream rules of the controller board:
 *   ESC (0x0E) + code begins a command; its argument bytes follow.
 *   Any argument or pixel data byte equal to ESC is sent twice (0E 0E).
 *   Bytes outside a command are pixel data for the current address; the
 *   board stores them at consecutive byte columns from the addressed one.
 *   Each data byte is eight horizontal pixels, bit 7 the leftmost.
 *
 * Commands: 0x01 address (row byte, column byte), 0x02 PWM value,
 * 0x03 (value, always 0 here), 0x0B (no argument), 0xC0 character.  The
 * board addresses two halves of 240 rows; the column byte carries the half
 * in bit 7 and the byte column (x / 8, 0..79) in bits 0..6.
 *
 * Every operation returns the bytes the link took (0 or more), or the
 * BRELL_LINK_* failure (brell_status.h) of the first write that failed; so no
 * caller counts protocol bytes again.  Commands with arguments and whole
 * rows go out in one write each; characters and command 0x0B byte by
 * byte, as the board's host software always sent them.  Nothing allocates.
 *
 * Usable from C and C++. */
#pragma once

#include <stdint.h>

#include "brell_link.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BRELL_ESC = 0x0E,
    BRELL_WIDTH = 640,
    BRELL_HEIGHT = 480,
    BRELL_HALF_ROWS = 240,
    BRELL_ROW_BYTES = 80, /* byte columns of a row */
    /* A row buffer's room for n data bytes: every one may be ESC. */
    BRELL_ROW_BUFFER = 2 * BRELL_ROW_BYTES
};

enum {
    BRELL_CMD_ADDRESS = 0x01,
    BRELL_CMD_PWM = 0x02,
    BRELL_CMD_03 = 0x03,
    BRELL_CMD_0B = 0x0B,
    BRELL_CMD_CHARACTER = 0xC0
};

/* Appends data byte b to a row buffer, doubling ESC; returns the new
 * length.  The caller guarantees room for two more bytes. */
static inline uint32_t brell_append_data_byte(uint8_t* row, uint32_t used, uint8_t b)
{
    if (b == BRELL_ESC)
        row[used++] = BRELL_ESC;
    row[used++] = b;
    return used;
}

/* Bytes on the line of the address command for pixel column x, row y:
 * 4, plus one for each of its two argument bytes that is ESC. */
BRELL_API uint32_t brell_address_cost(uint32_t x, uint32_t y);

/* 0E 01 row col for pixel column x, row y, in one write:
 *   row = y % 240, col = ((y / 240) * 128 + x / 8) % 256, unsigned. */
BRELL_API int brell_set_address(brell_link* link, uint32_t x, uint32_t y);

/* 0E 02 value (its low 8 bits), in one write. */
BRELL_API int brell_send_pwm(brell_link* link, int value);

/* 0E 03 value (its low 8 bits), in one write. */
BRELL_API int brell_send_cmd03(brell_link* link, int value);

/* ESC, then the code's low 8 bits (doubled if ESC), byte by byte. */
BRELL_API int brell_put_command(brell_link* link, int code);

/* The low 8 bits as one data byte (ESC doubled), byte by byte. */
BRELL_API int brell_put_data_byte(brell_link* link, int value);

/* Each byte before the terminator as a character command 0E C0 byte. */
BRELL_API int brell_put_text(brell_link* link, const char* text);

/* The address (x, y), then row[0..used) in one write, also when used is 0:
 * the one way pixel rows reach the panel.  Both writes are made whatever
 * the first reports. */
BRELL_API int brell_send_row(brell_link* link, uint32_t x, uint32_t y, const uint8_t* row, uint32_t used);

#ifdef __cplusplus
}
#endif
