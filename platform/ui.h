// The workbench side of the platform's user-interface calls: the thread
// keyboard hook chain, the posted-message queue, window-less timers on a
// simulated clock and the keyboard focus. The module reaches these through
// the platform functions (SetWindowsHookExA, PostMessageA, SetTimer, ...);
// the input engine drives them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace wb::ui {

// Fake window handles. They are never dereferenced.
HWND MainWindow();
HWND TextDialogWindow();
HWND DialogWindow(int serial);  // windows of the module's dialogs
bool IsDialogWindow(HWND hwnd);

struct Message {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Drops hooks, timers and messages, puts the clock at 0 and the focus on the
// main window. Called when a module is loaded and unloaded: hook and timer
// procedures point into the module.
void Reset();

// Calls the keyboard hook chain with a key message (code 0), newest hook
// first; each passes on with CallNextHookEx.
void CallKeyboardHooks(WPARAM vk, LPARAM lParam);
size_t KeyboardHookCount();

// Posted messages, oldest first, taken out of the queue.
std::vector<Message> TakeMessages();
// Puts messages back at the front of the queue, keeping their order.
void Requeue(const std::vector<Message>& messages);

// The simulated clock, in milliseconds. Advance fires every timer that falls
// due on the way, in time order, and calls the pump after each.
uint32_t Now();
void Advance(uint32_t ms);
void SetPump(std::function<void()> pump);
size_t TimerCount();
// Timer procedure calls so far (for tests and the verbose transcript).
uint64_t TimerCalls();

// Focus: `window` takes the focus at time `at` (now or later); Focus(Main)
// gives it back at once.
void ScheduleFocus(HWND window, uint32_t at);
void SetFocusNow(HWND window);

// Modifier keys held (GetAsyncKeyState).
void SetModifiers(bool shift, bool ctrl);

}  // namespace wb::ui
