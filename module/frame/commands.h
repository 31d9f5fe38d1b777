// The command handlers of the module, one per command name, and the frame's
// shared pieces that other command families use.
#pragma once

#include <cstring>

#include "services.h"

extern "C" XPDescriptor XPDef;

// Handlers, in command-table order; each family defines its own.
void CmdTexplode();
void CmdTexplodeMp();
void CmdTexplSym();
void CmdTexplSymMp();
void CmdTex();
void CmdTexm();
void CmdTexml();
void CmdNumber();
void CmdTexedit();
void CmdTexcopy();
void CmdTed();
void CmdTfind();
void CmdTreplace();
void CmdTreplacem();
void CmdTexport();
void CmdTexportm();
void CmdTexportmi();
void CmdTinc();
void CmdTextMenuOn();
void CmdTextMenuOff();
void CmdTexHelp();
void CmdFontPurge();
void CmdTball();
void CmdAttrib2Txt();
void CmdTedAttr();
void CmdAttrExpl();
void CmdChdecp();
void TextArcCmd();

// "%s\XP\Norvane\%s\" with the host's key and the module's name, into a
// buffer of SETTINGS_KEY_SIZE bytes.
constexpr int SETTINGS_KEY_SIZE = 256;
void FormatSettingsKey(char* buffer);

// DLScan over the entities of list that a scan with these flags (0x10000
// among them) visits, and over those of every sub-list below it at any
// depth, in drawing order: a container's chosen members right after the
// container's place. The callback may clone, resize, erase or unselect the
// entity it is given, but must not erase or resize one the walk has not
// reached yet. Returns the first non-zero result of the callback, else 0.
int32_t ScanSelectedTree(DLLIST list, DLScanProc callback, uint32_t flags, void* data);

// True when an edited text record shows the same as the original: the same
// header and text body and the same string. The record sizes and any spare
// bytes behind the string do not count: an edit that gave back what was
// there is no change. The edited string must end inside its record; the
// original is read no further than its own size.
inline bool SameText(const EntRec* edited, const EntRec* original) {
    constexpr size_t from = offsetof(EntRec, type);
    const size_t length = std::strlen(TextOf(edited));
    return original->size > TEXT_HEADER_SIZE + length &&
           std::memcmp(reinterpret_cast<const uint8_t*>(edited) + from,
                       reinterpret_cast<const uint8_t*>(original) + from, TEXT_HEADER_SIZE - from) == 0 &&
           std::memcmp(TextOf(edited), TextOf(original), length + 1) == 0;
}

// The settings of a text body become the drawing's current text settings
// (what GetTextSpecs reads back).
void StoreTextSpecs(const TextSpecs& body);

// The length by which a drag's vertical movement is divided, from the drag
// callback's context; where the host keeps it depends on its version.
float ReferenceLength(const uint8_t* context);
// A text height (or another length a drag scales) kept within a range in
// which the text stays drawable, its extents finite, and a length scaled
// down far can grow again; fallback for a value that is no number.
float BoundedHeight(double height, float fallback);

// The Help button of the export dialog: help context 1008, dialog stays open.
int32_t CALLBACK ExportHelpButton(void);

extern const char HelpFile[];  // "SCRIVA.HLP"
extern const char MenuText[];
