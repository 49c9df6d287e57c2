// The driver interface of LCDd 0.5 (the LCDproc server), declared here from
// its binary interface: LCDproc installs no development headers.
//
// LCDd loads DriverPath + Driver + ".so", checks the data symbol api_version
// ("0.5"), reads stay_in_foreground, supports_multiple and symbol_prefix,
// and resolves prefix + function name for every member below (init and
// close required).  It fills a LcddDriver with what it found and its own
// services, and passes that structure first to every call.  Coordinates are
// 1-based character cells; promille values run 0..1000.
//
// Every member is one pointer wide and the order is the ABI: do not reorder.
#pragma once

// "Driver" is LCDd's own name for a loaded display module, kept so that the
// module reads like LCDproc's drivers.  Everywhere else in this tree "the
// driver" is the plug-in brellplug.
struct LcddDriver;
typedef struct LcddDriver Driver;

struct LcddDriver {
    // Pointers to the module's own variables.
    char** api_version;
    int* stay_in_foreground;
    int* supports_multiple;
    char** symbol_prefix;

    int (*init)(Driver* drvthis);
    void (*close)(Driver* drvthis);
    int (*width)(Driver* drvthis);
    int (*height)(Driver* drvthis);
    void (*clear)(Driver* drvthis);
    void (*flush)(Driver* drvthis);
    void (*string)(Driver* drvthis, int x, int y, const char* text);
    void (*chr)(Driver* drvthis, int x, int y, char c);
    const char* (*get_key)(Driver* drvthis);
    void (*vbar)(Driver* drvthis, int x, int y, int len, int promille, int options);
    void (*hbar)(Driver* drvthis, int x, int y, int len, int promille, int options);
    void (*num)(Driver* drvthis, int x, int num);
    void (*heartbeat)(Driver* drvthis, int state);
    int (*icon)(Driver* drvthis, int x, int y, int icon);
    void (*cursor)(Driver* drvthis, int x, int y, int type);
    void (*set_char)(Driver* drvthis, int n, unsigned char* dat);
    int (*get_free_chars)(Driver* drvthis);
    int (*cellwidth)(Driver* drvthis);
    int (*cellheight)(Driver* drvthis);
    int (*get_contrast)(Driver* drvthis);
    void (*set_contrast)(Driver* drvthis, int promille);
    int (*get_brightness)(Driver* drvthis, int state);
    void (*set_brightness)(Driver* drvthis, int state, int promille);
    void (*backlight)(Driver* drvthis, int on);
    void (*output)(Driver* drvthis, int state);
    const char* (*get_info)(Driver* drvthis);

    char* name;           // the driver's name, also its config section
    char* filename;
    void* module_handle;
    void* private_data;

    // Services of the server.
    int (*store_private_ptr)(Driver* drvthis, void* private_data);
    short (*config_get_bool)(const char* section, const char* key, int skip, short default_value);
    long (*config_get_int)(const char* section, const char* key, int skip, long default_value);
    double (*config_get_float)(const char* section, const char* key, int skip,
                               double default_value);
    const char* (*config_get_string)(const char* section, const char* key, int skip,
                                     const char* default_value);
    int (*config_has_section)(const char* section);
    int (*config_has_key)(const char* section, const char* key);
    int (*request_display_width)(void);
    int (*request_display_height)(void);
};

// Icon codes the server passes to icon().  A driver returns -1 for a code it
// does not draw, and the server draws a replacement from characters.
enum {
    LCDD_ICON_BLOCK_FILLED = 0x100,
    LCDD_ICON_HEART_OPEN = 0x108,
    LCDD_ICON_HEART_FILLED = 0x109,
    LCDD_ICON_ARROW_UP = 0x110,
    LCDD_ICON_ARROW_DOWN = 0x111,
    LCDD_ICON_ARROW_LEFT = 0x112,
    LCDD_ICON_ARROW_RIGHT = 0x113,
    LCDD_ICON_CHECKBOX_OFF = 0x120,
    LCDD_ICON_CHECKBOX_ON = 0x121,
    LCDD_ICON_CHECKBOX_GRAY = 0x122,
    LCDD_ICON_SELECTOR_AT_LEFT = 0x128,
    LCDD_ICON_SELECTOR_AT_RIGHT = 0x129,
    LCDD_ICON_ELLIPSIS = 0x130,
    // Two cells wide.
    LCDD_ICON_STOP = 0x200,
    LCDD_ICON_PAUSE = 0x201,
    LCDD_ICON_PLAY = 0x202,
    LCDD_ICON_PLAYR = 0x203,
    LCDD_ICON_FF = 0x204,
    LCDD_ICON_FR = 0x205,
    LCDD_ICON_NEXT = 0x206,
    LCDD_ICON_PREV = 0x207,
    LCDD_ICON_REC = 0x208,
};

// Cursor types of cursor().
enum {
    LCDD_CURSOR_OFF = 0,
    LCDD_CURSOR_DEFAULT_ON = 1,
    LCDD_CURSOR_BLOCK = 4,
    LCDD_CURSOR_UNDER = 5,
};

// backlight() and the state argument of the brightness calls.
enum { LCDD_BACKLIGHT_OFF = 0, LCDD_BACKLIGHT_ON = 1 };
