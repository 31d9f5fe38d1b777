// The keyboard hook that lets single keys act while the host runs a request,
// and the timer that switches the host's text dialog to multi-line mode.
//
// The hook records the key and posts an Escape to the host's main window; the
// host cancels the request and its final callback, after RemoveKeyHook, reads
// RecordedKey, applies the key and issues the request again.
#pragma once

#include <windows.h>

// Virtual-key code of the last key recorded since the last install, 0 for none.
// Kept after removal: the final callbacks read it after removing the hook.
extern BYTE RecordedKey;

// Installs the thread keyboard hook right before a request is issued. With
// letters on, the placement letters are recorded as well as TAB and the arrows.
void InstallKeyHook(bool letters);
void RemoveKeyHook();

LRESULT CALLBACK KeyHookProc(int code, WPARAM wParam, LPARAM lParam);

// The multi-line timer (TEXML): started right before the text dialog opens,
// stopped when it returns.
extern UINT_PTR MultiLineTimerId;
void StartMultiLineTimer();
void StopMultiLineTimer();
void CALLBACK MultiLineTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
