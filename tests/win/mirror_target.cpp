// A window for the mirror's test under Wine: "brell mirror target", its
// client area 200x100, white with a black box at (20,20)-(80,80).  It
// writes "shown" in its folder once painted; when a file "change" appears
// it paints a second box at (120,40)-(180,90) and writes "changed"; when
// "close" appears it closes.  The folder is polled every 50 ms.
#include <windows.h>

#include <stdio.h>

namespace {

bool second_box = false;

bool exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

void touch(const char* name)
{
    FILE* f = fopen(name, "w");
    if (f != nullptr)
        fclose(f);
}

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT all = {0, 0, 200, 100}, first = {20, 20, 80, 80}, second = {120, 40, 180, 90};
        FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
        FillRect(dc, &first, (HBRUSH)GetStockObject(BLACK_BRUSH));
        if (second_box)
            FillRect(dc, &second, (HBRUSH)GetStockObject(BLACK_BRUSH));
        EndPaint(window, &paint);
        GdiFlush();
        touch(second_box ? "changed" : "shown");
        return 0;
    }
    case WM_TIMER:
        if (!second_box && exists("change")) {
            second_box = true;
            InvalidateRect(window, nullptr, FALSE);
        }
        if (exists("close"))
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, w, l);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA kind = {};
    kind.lpfnWndProc = on_message;
    kind.hInstance = instance;
    kind.lpszClassName = "brell_mirror_target";
    RegisterClassA(&kind);
    RECT frame = {0, 0, 200, 100};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowA("brell_mirror_target", "brell mirror target", style, 40, 40,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetTimer(window, 1, 50, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
