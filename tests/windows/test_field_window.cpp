// A test field for the Windows desktop tests: a top-level window whose one child is a
// classic EDIT control with the keyboard focus, the kind of text box the selection
// and paste keystrokes work on. The title comes from the first argument, so a test
// finds its own window; the test reads and sets the text and selection through the
// control's messages, which Windows carries between processes.
//
//   velno_test_field.exe <title>

#include <windows.h>

#include <string>

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VelnoTestField";
HWND edit = nullptr;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CREATE:
        edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                               WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 8, 8, 400, 120,
                               window, nullptr, nullptr, nullptr);
        return edit ? 0 : -1;
    case WM_ACTIVATE:
    case WM_SETFOCUS:
        // Whenever the window is active the control has the keyboard.
        if (edit) SetFocus(edit);
        return message == WM_SETFOCUS ? 0 : DefWindowProcW(window, message, w, l);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring title = argc > 1 ? argv[1] : L"Velno test field";
    LocalFree(argv);

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (!RegisterClassW(&window_class)) return 1;
    const HWND window = CreateWindowExW(0, WINDOW_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                        440, 180, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return 1;
    SetForegroundWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
