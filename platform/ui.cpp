// The platform's thread keyboard hook, message posting, window-less timers,
// focus and key state, as the workbench's one user-interface thread has them.
#include "ui.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>

#include "workbench/base/fault.h"

namespace wb::ui {

namespace {

struct Hook {
    HHOOK handle;
    HOOKPROC proc;
};

// due is an absolute time on the simulated clock, while elapse keeps the period from which the
// next due time is worked out.
struct Timer {
    UINT_PTR id;
    UINT elapse;
    uint32_t due;
    TIMERPROC proc;
};

// The whole state of the simulated interface. It has no lock, so all calls must come from one
// thread.
struct State {
    std::vector<Hook> hooks;  // newest first
    // Reset leaves this counter and nextTimer running, so a handle or id kept from before a reset
    // can't match a newer one.
    uintptr_t nextHook = 1;
    // The hook being called, so that CallNextHookEx passes on from there.
    std::vector<HHOOK> calling;
    std::deque<Message> queue;
    std::vector<Timer> timers;
    // Starts at 1 because SetTimer returns 0 for failure.
    UINT_PTR nextTimer = 1;
    // Milliseconds that move only through Advance, so timer runs are repeatable and don't depend
    // on real time.
    uint32_t now = 0;
    uint64_t timerCalls = 0;
    std::function<void()> pump;
    HWND focus = nullptr;
    // Null means no change is waiting, and focusAt is then ignored.
    HWND pendingFocus = nullptr;
    uint32_t focusAt = 0;
    bool shift = false;
    bool ctrl = false;
};

State& S() {
    static State s;
    return s;
}

// Made-up values that serve only as identities; nothing may dereference them.
constexpr uintptr_t MAIN_WINDOW = 0x10010;
constexpr uintptr_t TEXT_DIALOG_WINDOW = 0x10020;
constexpr uintptr_t DIALOG_WINDOW_BASE = 0x11000;
constexpr uintptr_t DIALOG_WINDOW_LIMIT = 0x12000;

// Runs the hook at index, if there is one; past the end, result keeps the caller's value. The hook
// is copied because its procedure may add or remove hooks, which moves the vector's elements. The
// calling stack lets nested calls each know their own hook.
void CallFrom(size_t index, int code, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    State& s = S();
    if (index >= s.hooks.size()) return;
    Hook hook = s.hooks[index];
    s.calling.push_back(hook.handle);
    result = hook.proc(code, wParam, lParam);
    s.calling.pop_back();
}

}  // namespace

HWND MainWindow() { return reinterpret_cast<HWND>(MAIN_WINDOW); }
HWND TextDialogWindow() { return reinterpret_cast<HWND>(TEXT_DIALOG_WINDOW); }
// Serials repeat after 256: 1 gives 0x11010, 255 gives 0x11FF0 and 256 is back at 0x11000, which
// keeps the handles inside the range IsDialogWindow tests.
HWND DialogWindow(int serial) {
    return reinterpret_cast<HWND>(DIALOG_WINDOW_BASE + 0x10 * static_cast<uintptr_t>(serial % 0x100));
}
bool IsDialogWindow(HWND hwnd) {
    auto v = reinterpret_cast<uintptr_t>(hwnd);
    return v >= DIALOG_WINDOW_BASE && v < DIALOG_WINDOW_LIMIT;
}

// The pump stays installed across a reset.
void Reset() {
    State& s = S();
    s.hooks.clear();
    s.calling.clear();
    s.queue.clear();
    s.timers.clear();
    s.now = 0;
    s.timerCalls = 0;
    s.focus = MainWindow();
    s.pendingFocus = nullptr;
    s.shift = s.ctrl = false;
}

// Calls only the newest hook. Older ones run only if it passes the key on with CallNextHookEx, and
// the result is dropped.
void CallKeyboardHooks(WPARAM vk, LPARAM lParam) {
    LRESULT result = 0;
    CallFrom(0, 0, vk, lParam, result);
}

size_t KeyboardHookCount() { return S().hooks.size(); }

std::vector<Message> TakeMessages() {
    State& s = S();
    std::vector<Message> out(s.queue.begin(), s.queue.end());
    s.queue.clear();
    return out;
}

// Puts messages back ahead of any posted since they were taken: with A and B taken and C posted
// later, the queue becomes A, B, C.
void Requeue(const std::vector<Message>& messages) {
    State& s = S();
    s.queue.insert(s.queue.begin(), messages.begin(), messages.end());
}

uint32_t Now() { return S().now; }

// Fires due timers in time order, then lands on the target. From 0, Advance(250) with a 100 ms
// timer fires at 100 and 200 and ends at 250. The earliest timer is searched for afresh on each
// pass, because a callback may set or kill timers.
void Advance(uint32_t ms) {
    State& s = S();
    const uint32_t target = s.now + ms;
    for (;;) {
        auto next = std::min_element(s.timers.begin(), s.timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (next == s.timers.end() || next->due > target) break;
        s.now = next->due;
        // Copied, and next rescheduled, before the callback, which may change the vector and
        // invalidate next. A zero period counts as 1 ms; otherwise the timer would stay due and
        // the loop would never end.
        Timer fired = *next;
        // Timers repeat until killed; the next period starts now.
        next->due = s.now + std::max<UINT>(fired.elapse, 1);
        ++s.timerCalls;
        fired.proc(nullptr, WM_TIMER, fired.id, s.now);
        if (s.pump) s.pump();
    }
    s.now = target;
    if (s.pump) s.pump();
}

void SetPump(std::function<void()> pump) { S().pump = std::move(pump); }
size_t TimerCount() { return S().timers.size(); }
uint64_t TimerCalls() { return S().timerCalls; }

// Nothing changes until GetFocus is called at or after the given time. A second call replaces the
// first.
void ScheduleFocus(HWND window, uint32_t at) {
    State& s = S();
    s.pendingFocus = window;
    s.focusAt = at;
}

void SetFocusNow(HWND window) {
    State& s = S();
    s.focus = window;
    s.pendingFocus = nullptr;
}

void SetModifiers(bool shift, bool ctrl) {
    S().shift = shift;
    S().ctrl = ctrl;
}

}  // namespace wb::ui

using wb::ui::S;

extern "C" {

HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD) {
    if (idHook != WH_KEYBOARD || !lpfn) {
        wb::Fault("SetWindowsHookExA", "only WH_KEYBOARD hooks with a procedure are supported");
        return nullptr;
    }
    auto& s = S();
    HHOOK handle = reinterpret_cast<HHOOK>(0x20000 + s.nextHook++);
    // Inserted at the front, so index 0 is the newest hook and a higher index means an older one.
    s.hooks.insert(s.hooks.begin(), {handle, lpfn});
    return handle;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    // Pass on from the given hook, or from the one being called.
    HHOOK from = hhk ? hhk : (s.calling.empty() ? nullptr : s.calling.back());
    auto it = std::find_if(s.hooks.begin(), s.hooks.end(), [&](const auto& h) { return h.handle == from; });
    // A hook that has already been removed has no place in the chain, so nothing further is called
    // and the result is 0.
    if (it == s.hooks.end()) return 0;
    LRESULT result = 0;
    wb::ui::CallFrom(static_cast<size_t>(it - s.hooks.begin()) + 1, nCode, wParam, lParam, result);
    return result;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
    auto& s = S();
    auto it = std::find_if(s.hooks.begin(), s.hooks.end(), [&](const auto& h) { return h.handle == hhk; });
    if (it == s.hooks.end()) {
        wb::Fault("UnhookWindowsHookEx", "unknown hook handle");
        return FALSE;
    }
    s.hooks.erase(it);
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(getpid()); }

// Only queues the message; it waits there until TakeMessages collects it.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    S().queue.push_back({hWnd, Msg, wParam, lParam});
    return TRUE;
}

// The requested id is ignored and a new one returned, which the caller must keep for KillTimer.
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR, UINT uElapse, TIMERPROC lpTimerFunc) {
    if (hWnd || !lpTimerFunc) {
        wb::Fault("SetTimer", "only window-less timers with a procedure are supported");
        return 0;
    }
    auto& s = S();
    UINT_PTR id = s.nextTimer++;
    s.timers.push_back({id, uElapse, s.now + std::max<UINT>(uElapse, 1), lpTimerFunc});
    return id;
}

// An unknown id just returns FALSE, without the fault an unknown hook raises. A callback may kill
// its own timer, since Advance works from a copy.
BOOL WINAPI KillTimer(HWND, UINT_PTR uIDEvent) {
    auto& s = S();
    auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const auto& t) { return t.id == uIDEvent; });
    if (it == s.timers.end()) return FALSE;
    s.timers.erase(it);
    return TRUE;
}

HWND WINAPI GetFocus(void) {
    auto& s = S();
    if (s.pendingFocus && s.now >= s.focusAt) {
        s.focus = s.pendingFocus;
        s.pendingFocus = nullptr;
    }
    return s.focus ? s.focus : wb::ui::MainWindow();
}

SHORT WINAPI GetAsyncKeyState(int vKey) {
    auto& s = S();
    bool down = (vKey == VK_SHIFT && s.shift) || (vKey == VK_CONTROL && s.ctrl);
    // 0x8000 sets the sign bit, so a held key reads as negative. Keys other than Shift and Control
    // always read as up.
    return down ? static_cast<SHORT>(0x8000) : 0;
}

}  // extern "C"
