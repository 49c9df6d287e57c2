// Text conversion shared by the console backends (portable).
#include "console.h"

size_t console_to_1252(const char* text, char* out, size_t room, size_t* consumed)
{
    const unsigned char* in = (const unsigned char*)text;
    size_t i = 0, n = 0;
    while (in[i] != 0 && n < room) {
        // C2 xx is U+0080..U+00BF, C3 xx is U+00C0..U+00FF: Latin-1, which
        // Windows-1252 shares for every letter the tool prints.
        if ((in[i] == 0xC2 || in[i] == 0xC3) && (in[i + 1] & 0xC0) == 0x80) {
            out[n++] = (char)(((in[i] & 0x03) << 6) | (in[i + 1] & 0x3F));
            i += 2;
        } else {
            out[n++] = (char)in[i++];
        }
    }
    *consumed = i;
    return n;
}

void console_number(int64_t value)
{
    char text[24];
    char* p = text + sizeof text;
    *--p = '\0';
    // Digits from the magnitude in unsigned arithmetic: INT64_MIN has no
    // positive counterpart.
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    console_text(p);
}
