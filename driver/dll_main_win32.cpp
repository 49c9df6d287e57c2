// Loader notifications of the Windows DLL.  Thread notifications are
// switched off; detach does nothing, closing the port is LCD_CleanUp's work.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
