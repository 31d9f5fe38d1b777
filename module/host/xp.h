// Records exchanged with the host that hold pointers: the module descriptor,
// the registry request, input request blocks, prompt records and the save-file
// dialog record. On the 32-bit host every pointer is 4 bytes and the layouts
// below are exact (asserted); on a 64-bit build the pointer fields widen and
// only the field order is kept.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "records.h"

#if defined(_WIN32) && defined(__i386__)
// The host's own convention, used for the placement block's callbacks.
#define HOSTCALL __attribute__((cdecl))
#else
#define HOSTCALL
#endif

extern "C" {

typedef struct DLList__* DLLIST;  // a drawing list; 0 is the drawing itself

typedef void (*CmdProc)(void);
typedef void (*NotifyProc)(int32_t event);

// Main callback of a request: status first; a pick also hands the entity.
typedef void(CALLBACK* ReqDoneProc)(int32_t status, EntRec* picked, int32_t reserved);
typedef void(HOSTCALL* ReqDoneHostProc)(int32_t status, EntRec* picked, int32_t reserved);
// Drag callback: cursor x, y, two words not read, the drag context.
typedef int32_t(CALLBACK* ReqDragProc)(float x, float y, int32_t a, int32_t b, const uint8_t* context);
typedef int32_t(HOSTCALL* ReqDragHostProc)(float x, float y, int32_t a, int32_t b, const uint8_t* context);
// Pick filter: non-zero when the entity may be picked.
typedef int32_t(CALLBACK* ReqFilterProc)(EntRec* entity);
// DLScan callback: the list, the entity, the scan's data, a word not read.
typedef int32_t(CALLBACK* DLScanProc)(DLLIST list, EntRec* entity, void* data, int32_t reserved);
// Dialog opening and button callbacks: 2 closes the dialog, 0 keeps it open.
typedef int32_t(CALLBACK* DlgProc)(void);

#pragma pack(push, 1)

// XPDescriptor, the layout of the module descriptor XPDef (84 bytes on the 32-bit host)
//   OFFSET SIZE DESCRIPTION
//   +0x00  4    0
//   +0x04  4    CmdNames: packed NUL-terminated names, closed by an empty one
//   +0x08  4    CmdFuncs: 29 handlers, entry 0 the default entry
//   +0x0c  4    0
//   +0x10  4    Notify: notification callback
//   +0x14  4    0
//   +0x18  4    0xF000
//   +0x1c  4    hInst: the module's instance handle, set on process attach
//   +0x20  4    603
//   +0x24  4    0
//   +0x28  4    HostVer: filled by the host, version in hundredths
//   +0x2c  4    603
//   +0x30  4    hWndMain: filled by the host
//   +0x34  4    0
//   +0x38  4    hInstHost: filled by the host
//   +0x3c  24   0
struct XPDescriptor {
    uint32_t zero00;
    const char* CmdNames;
    const CmdProc* CmdFuncs;
    uint32_t zero0c;
    NotifyProc Notify;
    uint32_t zero14;
    uint32_t value18;
    HINSTANCE hInst;
    uint32_t version20;
    uint32_t zero24;
    uint32_t HostVer;
    uint32_t version2c;
    HWND hWndMain;
    uint32_t zero34;
    HMODULE hInstHost;
    uint32_t zero3c[6];
};

// RMReq, the registry request (32 bytes on the 32-bit host)
//   +0x00 4 root key   +0x04 4 key path   +0x08 4 value name   +0x0c 4 data
//   +0x10 4 data size  +0x14 4 type (3)   +0x18 4 data size    +0x1c 4 0
struct RMReq {
    uint32_t root;
    char* key;
    const char* name;
    void* data;
    uint32_t size;
    uint32_t type;
    uint32_t size2;
    uint32_t zero1c;
};
constexpr uint32_t HKEY_CURRENT_USER_ROOT = 0x80000001u;
constexpr uint32_t REG_BINARY_TYPE = 3;

// FormItem, one placeholder value of a FormRec (8 bytes on the 32-bit host)
//   +0x00 4 value address  +0x04 1 kind  +0x05 1 0  +0x06 1 5 (or 0)  +0x07 1 decimals
struct FormItem {
    const void* value;
    uint8_t kind;
    uint8_t zero;
    uint8_t third;
    uint8_t decimals;
};
enum : uint8_t { FORM_TEXT = 0, FORM_INT = 5, FORM_FLOAT = 9, FORM_POINT = 11 };

// FormRec: the text with "!01".."!03" followed directly by its items
// (FormRecN below).
struct FormRec {
    const char* text;
    // items follow
};

// ReqBlk, an input request block (49 bytes on the 32-bit host)
//   OFFSET SIZE DESCRIPTION
//   +0x00  4    record size: 49
//   +0x04  4    request type (REQ_*)
//   +0x08  1    0
//   +0x09  4    option bits (REQOPT_*)
//   +0x0d  4    result buffer
//   +0x11  4    prompt record (FormRec)
//   +0x15  4    drag callback, or 3 (point without drag), 6 (pick, selection), 0 or 1
//   +0x19  4    main callback
//   +0x1d  4    pick filter
//   +0x21  4    0
//   +0x25  2    help context, 0 for none
//   +0x27  2    0
//   +0x29  4    help file name or 0
//   +0x2d  4    0
struct ReqBlk {
    uint32_t size;
    uint32_t type;
    uint8_t zero08;
    uint32_t options;
    void* result;
    const void* prompt;
    uintptr_t drag;
    void* done;
    void* filter;
    void* zero21;
    uint16_t help;
    uint16_t zero27;
    const char* helpFile;
    uint32_t zero2d;
};
enum : uint32_t { REQ_POINT = 0, REQ_TEXT = 2, REQ_SELECT = 3, REQ_PICK = 4, REQ_INT = 8 };
enum : uint32_t {
    REQOPT_STDCALL = 0x02000000u,
    REQOPT_ENTER = 0x00100000u,
    REQOPT_NUMBER = 0x00004000u,
    REQOPT_FREETEXT = 0x00000800u,
};
enum : int32_t { STATUS_INPUT = 0, STATUS_ENTER = 1, STATUS_NUMBER = 4, STATUS_CANCEL = 2 };
constexpr uintptr_t REQ_NO_DRAG = 3;
constexpr uintptr_t REQ_SELECT_CODE = 6;

// The save-file dialog record handed to GetSaveFN (eight 32-bit fields)
struct SaveFNRec {
    char* nameBuf;  // 256 bytes, receives the chosen path
    void* area;     // 8-byte module area
    const char* defExt;
    const char* filter;  // pairs of NUL-terminated strings, ended by an empty one
    uint32_t value10;
    uint32_t value14;
    uint32_t value18;
    const char* title;
};

#pragma pack(pop)

}  // extern "C"

#pragma pack(push, 1)
template <int N>
struct FormRecN {
    const char* text;
    FormItem items[N];
};
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(XPDescriptor) == 0x54);
static_assert(offsetof(XPDescriptor, CmdNames) == 0x04);
static_assert(offsetof(XPDescriptor, CmdFuncs) == 0x08);
static_assert(offsetof(XPDescriptor, Notify) == 0x10);
static_assert(offsetof(XPDescriptor, value18) == 0x18);
static_assert(offsetof(XPDescriptor, hInst) == 0x1c);
static_assert(offsetof(XPDescriptor, version20) == 0x20);
static_assert(offsetof(XPDescriptor, HostVer) == 0x28);
static_assert(offsetof(XPDescriptor, version2c) == 0x2c);
static_assert(offsetof(XPDescriptor, hWndMain) == 0x30);
static_assert(offsetof(XPDescriptor, hInstHost) == 0x38);
static_assert(offsetof(XPDescriptor, zero3c) == 0x3c);
static_assert(sizeof(RMReq) == 32);
static_assert(offsetof(RMReq, data) == 0x0c);
static_assert(offsetof(RMReq, size2) == 0x18);
static_assert(sizeof(FormItem) == 8);
static_assert(offsetof(FormItem, kind) == 4);
static_assert(offsetof(FormItem, decimals) == 7);
static_assert(sizeof(FormRecN<1>) == 12);
static_assert(sizeof(ReqBlk) == 49);
static_assert(offsetof(ReqBlk, options) == 0x09);
static_assert(offsetof(ReqBlk, result) == 0x0d);
static_assert(offsetof(ReqBlk, prompt) == 0x11);
static_assert(offsetof(ReqBlk, drag) == 0x15);
static_assert(offsetof(ReqBlk, done) == 0x19);
static_assert(offsetof(ReqBlk, filter) == 0x1d);
static_assert(offsetof(ReqBlk, zero21) == 0x21);
static_assert(offsetof(ReqBlk, help) == 0x25);
static_assert(offsetof(ReqBlk, helpFile) == 0x29);
static_assert(offsetof(ReqBlk, zero2d) == 0x2d);
static_assert(sizeof(SaveFNRec) == 32);
static_assert(offsetof(SaveFNRec, title) == 0x1c);
#else
// Same order with 8-byte pointers.
static_assert(offsetof(ReqBlk, options) == 0x09);
static_assert(offsetof(ReqBlk, result) == 0x0d);
static_assert(sizeof(FormItem) == 12);
#endif
