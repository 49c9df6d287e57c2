// brell.so: the panel as a display of LCDd.
//
// LCDd renders every frame by clear(), the widgets' string/chr/hbar/vbar/
// icon/num calls, cursor(), then flush().  Everything before flush() only
// draws into the module's picture; flush() sends what changed (panel_sync).
// The heartbeat is left to the server, which draws it with icon().
//
// Config section [brell]:
//   Device=/dev/ttyUSB0   the board's serial port, 1,000,000 baud, CTS flow
//   Font=...psf.gz        PSF console font; its cell size sets the grid
//   Brightness=600        PWM with the backlight on, 0..1000 -> 0..255
//   OffBrightness=0       PWM with the backlight off, and after close
//   Reverse=no            light text on dark
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "brell_lcdd.h"
#include "lcdd_api.h"

#define BRELL_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef BRELL_LCDD_DEFAULT_FONT
#define BRELL_LCDD_DEFAULT_FONT "/usr/share/consolefonts/Lat15-VGA16.psf.gz"
#endif

// The data symbols LCDd checks before it calls anything.
extern "C" {
__attribute__((visibility("default"))) char* api_version = (char*)"0.5";
__attribute__((visibility("default"))) int stay_in_foreground = 0;
__attribute__((visibility("default"))) int supports_multiple = 0;
__attribute__((visibility("default"))) char* symbol_prefix = (char*)"brell_";
}

namespace {

enum { PATH_MAX_BYTES = 256, INIT_FAILED = -1 };

struct Settings {
    char device[PATH_MAX_BYTES];
    char font[PATH_MAX_BYTES];
    int brightness;      // promille
    int off_brightness;  // promille
    bool reverse;
};

Settings settings;
CellFont font;
Picture picture;
Canvas canvas;
bool backlight_on;

int pwm_of(int promille) { return (promille * 255 + 500) / 1000; }
int current_pwm() { return pwm_of(backlight_on ? settings.brightness : settings.off_brightness); }

// String setting into out; false (with a message) when it does not fit.
bool read_string(Driver* d, const char* key, const char* fallback, char* out)
{
    const char* value = d->config_get_string(d->name, key, 0, fallback);
    if (value == nullptr || value[0] == '\0' || strlen(value) >= PATH_MAX_BYTES) {
        lcdd_log(REPORT_ERROR, "%s: %s must be a path of 1 to %d bytes", d->name, key,
                 PATH_MAX_BYTES - 1);
        return false;
    }
    strcpy(out, value);
    return true;
}

// Integer setting in [low, high]; the whole value must be a decimal number.
bool read_int(Driver* d, const char* key, int fallback, int low, int high, int* out)
{
    *out = fallback;
    if (!d->config_has_key(d->name, key))
        return true;
    const char* text = d->config_get_string(d->name, key, 0, "");
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || value < low || value > high) {
        lcdd_log(REPORT_ERROR, "%s: %s=%s is not a number from %d to %d", d->name, key, text, low,
                 high);
        return false;
    }
    *out = (int)value;
    return true;
}

bool read_bool(Driver* d, const char* key, bool fallback, bool* out)
{
    *out = fallback;
    if (!d->config_has_key(d->name, key))
        return true;
    const char* text = d->config_get_string(d->name, key, 0, "");
    static const char* const yes[] = {"yes", "true", "on", "1"};
    static const char* const no[] = {"no", "false", "off", "0"};
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(text, yes[i]) == 0) { *out = true; return true; }
        if (strcasecmp(text, no[i]) == 0) { *out = false; return true; }
    }
    lcdd_log(REPORT_ERROR, "%s: %s=%s is neither yes nor no", d->name, key, text);
    return false;
}

bool read_settings(Driver* d, Settings* s)
{
    return read_string(d, "Device", "/dev/ttyUSB0", s->device) &&
           read_string(d, "Font", BRELL_LCDD_DEFAULT_FONT, s->font) &&
           read_int(d, "Brightness", 600, 0, 1000, &s->brightness) &&
           read_int(d, "OffBrightness", 0, 0, 1000, &s->off_brightness) &&
           read_bool(d, "Reverse", false, &s->reverse);
}

// 1-based cells of LCDd to the canvas's 0-based ones.
int cell(int lcdd_coordinate) { return lcdd_coordinate - 1; }

}  // namespace

const Picture* lcdd_picture(void) { return &picture; }

// Log lines go through LCDd's report() when the module runs inside it.
void lcdd_log(int level, const char* format, ...)
{
    typedef void (*ReportFn)(int, const char*, ...);
    static ReportFn report = (ReportFn)dlsym(RTLD_DEFAULT, "report");
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (report != nullptr)
        report(level, "%s", line);
    else
        fprintf(stderr, "%s\n", line);
}

BRELL_EXPORT int brell_init(Driver* d)
{
    Settings s;
    if (!read_settings(d, &s))
        return INIT_FAILED;
    const int font_status = font_load(s.font, &font);
    if (font_status != FONT_OK) {
        lcdd_log(REPORT_ERROR, "%s: Font %s %s", d->name, s.font, font_status_text(font_status));
        return INIT_FAILED;
    }
    settings = s;
    backlight_on = true;
    canvas_init(&canvas, &picture, &font);
    render_clear(&canvas);

    const SyncConfig sync = {settings.device, settings.reverse};
    const OpenStatus open_status = sync_start(&sync, &picture, current_pwm());
    if (open_status != OPEN_OK) {
        // The link's reason names the device itself and what to do about it.
        lcdd_log(REPORT_ERROR, "%s: cannot open Device %s: %s", d->name, settings.device,
                 link_open_reason());
        return INIT_FAILED;
    }
    lcdd_log(REPORT_INFO, "%s: %dx%d cells of %dx%d on %s", d->name, canvas.columns, canvas.rows,
             font.width, font.height, settings.device);
    return 0;
}

BRELL_EXPORT void brell_close(Driver*)
{
    render_clear(&canvas);
    backlight_on = false;
    sync_stop(&picture, current_pwm());
}

BRELL_EXPORT int brell_width(Driver*) { return canvas.columns; }
BRELL_EXPORT int brell_height(Driver*) { return canvas.rows; }
BRELL_EXPORT int brell_cellwidth(Driver*) { return font.width; }
BRELL_EXPORT int brell_cellheight(Driver*) { return font.height; }
BRELL_EXPORT void brell_clear(Driver*) { render_clear(&canvas); }
BRELL_EXPORT void brell_flush(Driver*) { sync_flush(&picture, current_pwm()); }

BRELL_EXPORT void brell_string(Driver*, int x, int y, const char* text)
{
    for (int i = 0; text[i] != '\0' && cell(x) + i < canvas.columns; ++i)
        render_char(&canvas, cell(x) + i, cell(y), (uint8_t)text[i]);
}

BRELL_EXPORT void brell_chr(Driver*, int x, int y, char c)
{
    render_char(&canvas, cell(x), cell(y), (uint8_t)c);
}

BRELL_EXPORT void brell_hbar(Driver*, int x, int y, int len, int promille, int)
{
    render_hbar(&canvas, cell(x), cell(y), len, promille);
}

BRELL_EXPORT void brell_vbar(Driver*, int x, int y, int len, int promille, int)
{
    render_vbar(&canvas, cell(x), cell(y), len, promille);
}

BRELL_EXPORT int brell_icon(Driver*, int x, int y, int icon)
{
    return render_icon(&canvas, cell(x), cell(y), icon);
}

BRELL_EXPORT void brell_num(Driver*, int x, int num) { render_num(&canvas, cell(x), num); }

BRELL_EXPORT void brell_cursor(Driver*, int x, int y, int type)
{
    render_cursor(&canvas, cell(x), cell(y), type);
}

BRELL_EXPORT int brell_get_brightness(Driver*, int state)
{
    return state == LCDD_BACKLIGHT_ON ? settings.brightness : settings.off_brightness;
}

BRELL_EXPORT void brell_set_brightness(Driver*, int state, int promille)
{
    if (promille < 0 || promille > 1000)
        return;
    if (state == LCDD_BACKLIGHT_ON)
        settings.brightness = promille;
    else
        settings.off_brightness = promille;
}

// The PWM value changes on the panel with the next flush.
BRELL_EXPORT void brell_backlight(Driver*, int on) { backlight_on = on != LCDD_BACKLIGHT_OFF; }

BRELL_EXPORT const char* brell_get_info(Driver*)
{
    return "brell " BRELL_VERSION ": 640x480 serial LCD panel, change-only updates";
}
