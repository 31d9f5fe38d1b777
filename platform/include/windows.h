// The few types and functions of the Windows API that the module calls,
// declared as the platform names them. On Windows the module is built against
// the platform's own headers instead; here the workbench implements them.
#pragma once

#include <cstdarg>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
// With stdcall the called function pops its own arguments, so on 32-bit x86 the caller and the
// function must agree on it or the stack is left unbalanced. Other targets have no such split and
// the macro is empty.
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif
// Procedures handed to the platform, such as HOOKPROC and TIMERPROC, are called by it and so need
// the same convention as its own functions.
#define CALLBACK WINAPI
#if !defined(_WIN32)
#define __cdecl
#endif
#define APIENTRY WINAPI

extern "C" {

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// A fixed 32-bit type, because unsigned long is 64 bits on many non-Windows targets and would
// break the structure sizes asserted at the end.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef short SHORT;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
// wchar_t is 32 bits on many non-Windows targets, so it can't stand in here. A character above
// 0xFFFF takes two units, and GetGlyphIndicesW looks up each unit on its own.
typedef char16_t WCHAR;  // a UTF-16 code unit, as the platform's wide calls take them
typedef const WCHAR* LPCWSTR;
typedef WORD* LPWORD;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;

// Each handle points to its own undefined struct, so the compiler rejects an HWND passed where an
// HDC is expected, which plain void pointers would allow.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
// The same type as HGDIOBJ, so a font goes to SelectObject and DeleteObject without a cast.
typedef HGDIOBJ HFONT;
typedef struct HHOOK__* HHOOK;

#define TRUE 1
#define FALSE 0

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Keyboard hook, messages and keys
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
// The arguments are the window, the message, the timer's id and the time. Timers here have no
// window, so the first is null and the id tells timers apart.
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define WH_KEYBOARD 2
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_SYSKEYDOWN 0x0104
#define WM_TIMER 0x0113

#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
DWORD WINAPI GetCurrentThreadId(void);
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);
HWND WINAPI GetFocus(void);
SHORT WINAPI GetAsyncKeyState(int vKey);
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);

// Variadic, hence __cdecl: only the caller knows how many arguments it pushed, so the caller must
// remove them. The output stops at 1024 characters plus the NUL, so dest needs up to 1025 bytes.
int __cdecl wsprintfA(LPSTR out, LPCSTR format, ...);
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);

// Files and errors
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define CREATE_NEW 1
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define FILE_NAME_NORMALIZED 0x0
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_WRITE_FAULT 29L
#define ERROR_GEN_FAILURE 31L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_FILE_EXISTS 80L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
// Left incomplete, since the module can only pass a pointer to it, never create one.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI SetEndOfFile(HANDLE hFile);
BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI GetFileType(HANDLE hFile);
DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);
BOOL WINAPI ReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName, LPCSTR lpBackupFileName,
                         DWORD dwReplaceFlags, LPVOID lpExclude, LPVOID lpReserved);
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments);

// GDI: fonts, text metrics and glyph outlines
#define LF_FACESIZE 32
#define FW_NORMAL 400
#define FW_BOLD 700
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1

// Five LONGs (20 bytes), eight BYTEs and a 32-byte face name give the 60 bytes asserted below.
typedef struct tagLOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA;

// Eleven LONGs take 44 bytes and nine BYTEs bring it to 53; alignment to 4 pads the end to 56.
typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct _GLYPHMETRICS {
    UINT gmBlackBoxX;
    UINT gmBlackBoxY;
    POINT gmptGlyphOrigin;
    SHORT gmCellIncX;
    SHORT gmCellIncY;
} GLYPHMETRICS;

typedef struct _FIXED {
    WORD fract;
    SHORT value;
} FIXED;

// The identity has value 1 and fract 0 in eM11 and eM22 and zeros elsewhere. An all-zero matrix is
// not the identity: it collapses every point to the origin.
typedef struct _MAT2 {
    FIXED eM11;
    FIXED eM12;
    FIXED eM21;
    FIXED eM22;
} MAT2;

typedef struct tagPOINTFX {
    FIXED x;
    FIXED y;
} POINTFX;

// Starts one closed contour. cb counts this header and all the curves after it, so adding cb to
// the header's address reaches the next contour.
typedef struct tagTTPOLYGONHEADER {
    DWORD cb;
    DWORD dwType;
    POINTFX pfxStart;
} TTPOLYGONHEADER;

// apfx is declared with one point but really holds cpfx of them, so a record takes 4 + 8 * cpfx
// bytes: 28 for three points. sizeof gives the right step only when cpfx is 1.
typedef struct tagTTPOLYCURVE {
    WORD wType;
    WORD cpfx;
    POINTFX apfx[1];
} TTPOLYCURVE;

#define GGO_METRICS 0
#define GGO_NATIVE 2
#define TT_POLYGON_TYPE 24
#define TT_PRIM_LINE 1
#define TT_PRIM_QSPLINE 2
#define TT_PRIM_CSPLINE 3
// Zero can't signal failure, because GetGlyphOutlineA returns 0 for a glyph with an empty outline.
// Compare with this value before using a result as a size.
#define GDI_ERROR 0xFFFFFFFFu
#define GGI_MARK_NONEXISTING_GLYPHS 0x0001

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf);
// Returns FALSE while the font is selected into any context, so select another font or release the
// context first.
BOOL WINAPI DeleteObject(HGDIOBJ ho);
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
// Returns the font selected before, which the caller keeps to put back later. On failure it
// returns null and the selection is unchanged.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
// Usually called twice: a null buffer or zero size returns the bytes needed, then a second call
// fills the buffer. A buffer that is too small gives GDI_ERROR, not a partial outline. The metrics
// are written on the sizing call too.
DWORD WINAPI GetGlyphOutlineA(HDC hdc, UINT uChar, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer,
                              LPVOID pvBuffer, const MAT2* lpmat2);
// The same for a character by its UTF-16 code (the font's own map, no code page).
DWORD WINAPI GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer,
                              LPVOID pvBuffer, const MAT2* lpmat2);
// The glyph indices of c characters; with GGI_MARK_NONEXISTING_GLYPHS a
// character the font lacks gets 0xFFFF. GDI_ERROR on failure.
DWORD WINAPI GetGlyphIndicesW(HDC hdc, LPCWSTR lpstr, int c, LPWORD pgi, DWORD fl);
BOOL WINAPI GetTextMetricsA(HDC hdc, TEXTMETRICA* lptm);

}  // extern "C"

// These sizes pin the binary layout, so a changed field type or padding stops the build instead of
// shifting the fields that callers read.
static_assert(sizeof(LOGFONTA) == 60);
static_assert(sizeof(TEXTMETRICA) == 56);
static_assert(sizeof(GLYPHMETRICS) == 20);
static_assert(sizeof(FIXED) == 4);
static_assert(sizeof(TTPOLYGONHEADER) == 16);
static_assert(sizeof(TTPOLYCURVE) == 12);
