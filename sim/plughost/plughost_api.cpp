#include "plughost_api.h"

#include "plughost_loader.h"

int driver_api_resolve(void* plugin, DriverApi* api, void (*missing)(const char* name))
{
    struct Entry {
        const char* name;
        void** slot;
    };
    // Function pointers filled through void*, the way dlsym and
    // GetProcAddress hand them out.
    const Entry entries[] = {
        {"DLL_GetInfo", reinterpret_cast<void**>(&api->get_info)},
        {"LCD_CleanUp", reinterpret_cast<void**>(&api->clean_up)},
        {"LCD_ConfigDialog", reinterpret_cast<void**>(&api->config_dialog)},
        {"LCD_Customize", reinterpret_cast<void**>(&api->customize)},
        {"LCD_GetCGRAMChar", reinterpret_cast<void**>(&api->get_cgram_char)},
        {"LCD_Init", reinterpret_cast<void**>(&api->init)},
        {"LCD_IsReadyToReceive", reinterpret_cast<void**>(&api->is_ready)},
        {"LCD_SendToController", reinterpret_cast<void**>(&api->send_to_controller)},
        {"LCD_SendToGfxMemory", reinterpret_cast<void**>(&api->send_to_gfx_memory)},
        {"LCD_SendToMemory", reinterpret_cast<void**>(&api->send_to_memory)},
        {"LCD_SetCGRAMChar", reinterpret_cast<void**>(&api->set_cgram_char)},
        {"LCD_SetIOPropertys", reinterpret_cast<void**>(&api->set_io_propertys)},
        {"LCD_SetOutputAddress", reinterpret_cast<void**>(&api->set_output_address)},
    };
    int count = 0;
    for (const Entry& e : entries) {
        *e.slot = plugin_symbol(plugin, e.name);
        if (*e.slot == nullptr) {
            if (missing != nullptr)
                missing(e.name);
            ++count;
        }
    }
    return count;
}
