// brell.so: the panel as a display of LCDd.
//
// LCDd renders every frame by clear(), the widgets' string/chr/hbar/vbar/
// icon/num calls, cursor(), then flush().  Everything before flush() only
// draws into the module's picture; flush() hands the picture to the sender
// thread (panel_sender), which sends what changed (panel_sync).
// The heartbeat is left to the server, which draws it with icon().
//
// Each instance is one panel with its own config section (the driver's name,
// [brell] unless LCDd loads the module under a second name with File=):
//   Device=/dev/ttyUSB0   the board's serial port, 1,000,000 baud, CTS flow
//   Font=...psf.gz        PSF console font; its cell size sets the grid
//   Brightness=600        PWM with the backlight on, 0..1000 -> 0..255
//   OffBrightness=0       PWM with the backlight off, and after close
//   Reverse=no            light text on dark (yes/no as LCDd reads them)
//   RefreshSeconds=30     the whole panel sent again within this period
//                         while the screen stands still, at most 5 % of the
//                         line, so a board reset heals (0: never)
//   Charset=latin1        how a client's text is read: latin1 (ISO 8859-1,
//                         a byte a cell) or utf-8 (a character a cell, its
//                         glyph from the font's Unicode table)
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "brell_lcdd.h"
#include <brell/brell_sender.h>
#include "lcdd_api.h"

#define BRELL_EXPORT extern "C" __attribute__((visibility("default")))

// BRELL_LCDD_DEFAULT_FONT, the font without a Font setting, comes from the
// build (lcdd/CMakeLists.txt), the one place it is written.

// The data symbols LCDd checks before it calls anything.  LCDd forks into
// the background before it loads a driver; stay_in_foreground = 1 would
// keep the process that started it (and its terminal) waiting, which only
// a driver drawing on that terminal wants.
extern "C" {
__attribute__((visibility("default"))) char* api_version = (char*)"0.5";
__attribute__((visibility("default"))) int stay_in_foreground = 0;
__attribute__((visibility("default"))) int supports_multiple = 1;  // state per instance
__attribute__((visibility("default"))) char* symbol_prefix = (char*)"brell_lcdd_";  // of every entry point: the panel library has brell_
}

namespace {

enum { PATH_MAX_BYTES = 256, INIT_FAILED = -1 };

struct Settings {
    char device[PATH_MAX_BYTES];
    char font[PATH_MAX_BYTES];
    int brightness;      // promille
    int off_brightness;  // promille
    bool reverse;
    int refresh_s;       // 0: no background refresh
    bool utf8;           // Charset=utf-8
};

// One panel: LCDd keeps a pointer to it as the driver's private data.
struct Panel {
    bool in_use;
    Settings settings;
    CellFont font;
    Picture picture;
    Canvas canvas;
    bool backlight_on;
};

Panel panels[LCDD_MAX_PANELS];

Panel* panel_of(Driver* d) { return (Panel*)d->private_data; }
// The panel's display slot (its own port and sender thread).
int slot_of(const Panel* p) { return (int)(p - panels); }

int pwm_of(int promille) { return (promille * 255 + 500) / 1000; }
int current_pwm(const Panel* p)
{
    return pwm_of(p->backlight_on ? p->settings.brightness : p->settings.off_brightness);
}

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

// Booleans by the server's own rules (y/n, yes/no, on/off, true/false,
// 1/0, any case): its config_get_bool falls back to the default for any
// other text, so asking with both defaults tells a typo from a value.
bool read_bool(Driver* d, const char* key, bool fallback, bool* out)
{
    *out = fallback;
    if (!d->config_has_key(d->name, key))
        return true;
    const short as_no = d->config_get_bool(d->name, key, 0, 0);
    const short as_yes = d->config_get_bool(d->name, key, 0, 1);
    if (as_no != as_yes) {
        lcdd_log(REPORT_ERROR, "%s: %s=%s is neither yes nor no", d->name, key,
                 d->config_get_string(d->name, key, 0, ""));
        return false;
    }
    *out = as_no != 0;
    return true;
}

// Charset: latin1 (the default) or utf-8, in any case.
bool read_charset(Driver* d, bool* utf8)
{
    const char* value = d->config_get_string(d->name, "Charset", 0, "latin1");
    const bool latin1 = strcasecmp(value, "latin1") == 0 || strcasecmp(value, "iso-8859-1") == 0;
    *utf8 = strcasecmp(value, "utf-8") == 0 || strcasecmp(value, "utf8") == 0;
    if (!latin1 && !*utf8) {
        lcdd_log(REPORT_ERROR, "%s: Charset=%s is neither latin1 nor utf-8", d->name, value);
        return false;
    }
    return true;
}

bool read_settings(Driver* d, Settings* s)
{
    return read_string(d, "Device", "/dev/ttyUSB0", s->device) &&
           read_string(d, "Font", BRELL_LCDD_DEFAULT_FONT, s->font) &&
           read_int(d, "Brightness", 600, 0, 1000, &s->brightness) &&
           read_int(d, "OffBrightness", 0, 0, 1000, &s->off_brightness) &&
           read_bool(d, "Reverse", false, &s->reverse) &&
           read_int(d, "RefreshSeconds", BRELL_REFRESH_S, 0, 86400, &s->refresh_s) && read_charset(d, &s->utf8);
}

// 1-based cells of LCDd to the canvas's 0-based ones, in 64 bits: the
// server passes some widget coordinates on unchecked.
int64_t cell(int lcdd_coordinate) { return (int64_t)lcdd_coordinate - 1; }

// The cursor blinks: shown in the first half of every second, as the
// server's own cursor does for drivers that draw none.
bool cursor_phase_visible() { return lcdd_now_ms() % CURSOR_BLINK_MS < CURSOR_BLINK_MS / 2; }

}  // namespace

const Picture* lcdd_picture(Driver* d) { return panel_of(d) ? &panel_of(d)->picture : nullptr; }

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

BRELL_EXPORT int brell_lcdd_init(Driver* d)
{
    Panel* p = nullptr;
    for (Panel& candidate : panels)
        if (!candidate.in_use && p == nullptr)
            p = &candidate;
    if (p == nullptr) {
        lcdd_log(REPORT_ERROR, "%s: at most %d panels on one LCDd", d->name, LCDD_MAX_PANELS);
        return INIT_FAILED;
    }
    Settings s;
    if (!read_settings(d, &s))
        return INIT_FAILED;
    const int font_status = font_load(s.font, &p->font);
    if (font_status != FONT_OK) {
        lcdd_log(REPORT_ERROR, "%s: Font %s %s", d->name, s.font, font_status_text(font_status));
        return INIT_FAILED;
    }
    p->settings = s;
    p->backlight_on = true;
    canvas_init(&p->canvas, &p->picture, &p->font);
    render_clear(&p->canvas);

    const SyncConfig sync = {p->settings.device, p->settings.reverse, (uint32_t)p->settings.refresh_s};
    const int open_status = sender_start(slot_of(p), &sync, &p->picture, current_pwm(p));
    if (open_status != BRELL_OK) {
        // The link's reason names the device itself and what to do about it.
        lcdd_log(REPORT_ERROR, "%s: cannot open Device %s: %s", d->name, p->settings.device,
                 sync_open_reason(slot_of(p)));
        return INIT_FAILED;
    }
    p->in_use = true;
    d->store_private_ptr(d, p);
    lcdd_log(REPORT_INFO, "%s: %dx%d cells of %dx%d on %s", d->name, p->canvas.columns,
             p->canvas.rows, p->font.width, p->font.height, p->settings.device);
    return 0;
}

// LCDd calls nothing but close after a failed init; the checks below keep
// a stray call harmless all the same.
BRELL_EXPORT void brell_lcdd_close(Driver* d)
{
    Panel* p = panel_of(d);
    if (p == nullptr)
        return;
    // Ending leaves the panel blank, no pixel set, whatever Reverse says:
    // with Reverse the line carries every byte inverted, so the picture
    // to leave is one of all pixels set.
    render_clear(&p->canvas);
    if (p->settings.reverse)
        memset(&p->picture, 0xFF, sizeof p->picture);
    p->backlight_on = false;
    sender_stop(slot_of(p), &p->picture, current_pwm(p));
    p->in_use = false;
    d->store_private_ptr(d, nullptr);
}

BRELL_EXPORT int brell_lcdd_width(Driver* d) { return panel_of(d) ? panel_of(d)->canvas.columns : 0; }
BRELL_EXPORT int brell_lcdd_height(Driver* d) { return panel_of(d) ? panel_of(d)->canvas.rows : 0; }
BRELL_EXPORT int brell_lcdd_cellwidth(Driver* d) { return panel_of(d) ? panel_of(d)->font.width : 0; }
BRELL_EXPORT int brell_lcdd_cellheight(Driver* d) { return panel_of(d) ? panel_of(d)->font.height : 0; }

BRELL_EXPORT void brell_lcdd_clear(Driver* d)
{
    if (Panel* p = panel_of(d))
        render_clear(&p->canvas);
}

BRELL_EXPORT void brell_lcdd_flush(Driver* d)
{
    if (Panel* p = panel_of(d))
        sender_hand_over(slot_of(p), &p->picture, current_pwm(p));
}

BRELL_EXPORT void brell_lcdd_string(Driver* d, int x, int y, const char* text)
{
    Panel* p = panel_of(d);
    if (p == nullptr)
        return;
    if (!p->settings.utf8) {
        for (int64_t i = 0; text[i] != '\0' && cell(x) + i < p->canvas.columns; ++i)
            render_char(&p->canvas, cell(x) + i, cell(y), (uint8_t)text[i]);
        return;
    }
    // A character a cell; a byte that begins no valid UTF-8 sequence is a
    // cell of U+FFFD of its own.
    const uint8_t* at = (const uint8_t*)text;
    const uint8_t* const end = at + strlen(text);
    for (int64_t column = cell(x); at < end && column < p->canvas.columns; ++column) {
        uint32_t cp;
        at += utf8_code_point(at, end, &cp);
        render_code_point(&p->canvas, column, cell(y), cp);
    }
}

BRELL_EXPORT void brell_lcdd_chr(Driver* d, int x, int y, char c)
{
    if (Panel* p = panel_of(d))
        render_char(&p->canvas, cell(x), cell(y), (uint8_t)c);
}

BRELL_EXPORT void brell_lcdd_hbar(Driver* d, int x, int y, int len, int promille, int)
{
    if (Panel* p = panel_of(d))
        render_hbar(&p->canvas, cell(x), cell(y), len, promille);
}

BRELL_EXPORT void brell_lcdd_vbar(Driver* d, int x, int y, int len, int promille, int)
{
    if (Panel* p = panel_of(d))
        render_vbar(&p->canvas, cell(x), cell(y), len, promille);
}

BRELL_EXPORT int brell_lcdd_icon(Driver* d, int x, int y, int icon)
{
    Panel* p = panel_of(d);
    return p ? render_icon(&p->canvas, cell(x), cell(y), icon) : -1;
}

BRELL_EXPORT void brell_lcdd_num(Driver* d, int x, int num)
{
    if (Panel* p = panel_of(d))
        render_num(&p->canvas, cell(x), num);
}

BRELL_EXPORT void brell_lcdd_cursor(Driver* d, int x, int y, int type)
{
    Panel* p = panel_of(d);
    if (p != nullptr && cursor_phase_visible())
        render_cursor(&p->canvas, cell(x), cell(y), type);
}

BRELL_EXPORT int brell_lcdd_get_brightness(Driver* d, int state)
{
    Panel* p = panel_of(d);
    if (p == nullptr)
        return 0;
    return state == LCDD_BACKLIGHT_ON ? p->settings.brightness : p->settings.off_brightness;
}

BRELL_EXPORT void brell_lcdd_set_brightness(Driver* d, int state, int promille)
{
    Panel* p = panel_of(d);
    if (p == nullptr || promille < 0 || promille > 1000)
        return;
    if (state == LCDD_BACKLIGHT_ON)
        p->settings.brightness = promille;
    else
        p->settings.off_brightness = promille;
}

// The PWM value changes on the panel with the next flush.
BRELL_EXPORT void brell_lcdd_backlight(Driver* d, int on)
{
    if (Panel* p = panel_of(d))
        p->backlight_on = on != LCDD_BACKLIGHT_OFF;
}

BRELL_EXPORT const char* brell_lcdd_get_info(Driver*)
{
    return "brell " BRELL_VERSION ": 640x480 serial LCD panel, change-only updates";
}
