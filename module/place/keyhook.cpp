// The keyboard hook and the multi-line timer.
#include "keyhook.h"

#include "frame/commands.h"

BYTE RecordedKey = 0;
UINT_PTR MultiLineTimerId = 0;

static HHOOK HookHandle = nullptr;
static bool LettersOn = false;

void InstallKeyHook(bool letters) {
    LettersOn = letters;
    RecordedKey = 0;
    HookHandle = SetWindowsHookExA(WH_KEYBOARD, KeyHookProc, XPDef.hInstHost, GetCurrentThreadId());
}

void RemoveKeyHook() {
    if (HookHandle == nullptr) return;
    UnhookWindowsHookEx(HookHandle);
    HookHandle = nullptr;
}

static bool IsPlacementLetter(WPARAM key) {
    switch (key) {
    case 'B': case 'C': case 'D': case 'F': case 'I': case 'K': case 'L':
    case 'M': case 'N': case 'O': case 'R': case 'S': case 'T': case 'U':
        return true;
    default:
        return false;
    }
}

static void RecordAndCancel(WPARAM key) {
    PostMessageA(XPDef.hWndMain, WM_KEYDOWN, VK_ESCAPE, 0);
    RecordedKey = static_cast<BYTE>(key);
}

LRESULT CALLBACK KeyHookProc(int code, WPARAM wParam, LPARAM lParam) {
    // Bit 31 of lParam marks a release; auto-repeats have it clear and count.
    const bool released = (static_cast<uint32_t>(lParam) & 0x80000000u) != 0;
    if (code >= 0 && !released) {
        if (wParam == VK_TAB) {
            // No Escape: TAB acts at the next cancel, whatever causes it.
            RecordedKey = VK_TAB;
        } else if (wParam >= VK_LEFT && wParam <= VK_DOWN) {
            RecordAndCancel(wParam);
        } else if (LettersOn && IsPlacementLetter(wParam)) {
            RecordAndCancel(wParam);
        }
    }
    // No key is swallowed: the host sees the key itself, then the Escape.
    return CallNextHookEx(HookHandle, code, wParam, lParam);
}

void StartMultiLineTimer() { MultiLineTimerId = SetTimer(nullptr, 0, 10, MultiLineTimerProc); }

void StopMultiLineTimer() {
    if (MultiLineTimerId == 0) return;
    KillTimer(nullptr, MultiLineTimerId);
    MultiLineTimerId = 0;
}

void CALLBACK MultiLineTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    MultiLineTimerId = 0;
    HWND focus = GetFocus();
    if (focus == XPDef.hWndMain) {
        // The dialog has not taken the focus yet: look again in 10 ms.
        StartMultiLineTimer();
        return;
    }
    PostMessageA(focus, WM_SYSKEYDOWN, 'M', 0);  // Alt+M: multi-line mode
}
