// The driver interface as a host binds it: the thirteen exports looked up
// by their plain names, typed after the driver's own header.
#pragma once

#include "brellplug.h"

struct DriverApi {
    decltype(&DLL_GetInfo) get_info;
    decltype(&LCD_CleanUp) clean_up;
    decltype(&LCD_ConfigDialog) config_dialog;
    decltype(&LCD_Customize) customize;
    decltype(&LCD_GetCGRAMChar) get_cgram_char;
    decltype(&LCD_Init) init;
    decltype(&LCD_IsReadyToReceive) is_ready;
    decltype(&LCD_SendToController) send_to_controller;
    decltype(&LCD_SendToGfxMemory) send_to_gfx_memory;
    decltype(&LCD_SendToMemory) send_to_memory;
    decltype(&LCD_SetCGRAMChar) set_cgram_char;
    decltype(&LCD_SetIOPropertys) set_io_propertys;
    decltype(&LCD_SetOutputAddress) set_output_address;
};

// Resolves every export of a plug-in loaded with plugin_open.  Each name
// that is missing goes to `missing` (may be null).  Returns how many are
// missing; the API is usable only when that is 0.
int driver_api_resolve(void* plugin, DriverApi* api, void (*missing)(const char* name));
