// TEXPORT, TEXPORTM and TEXPORTMI: the strings of texts written to a plain
// text file, one per line, in drawing order or sorted by position, layer or
// colour.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export_file.h"
#include "frame/commands.h"
#include "numbers/numbers.h"

namespace {

// Stored as 12 binary bytes in "ExportOpt", in this order.
struct ExportOptionsRec {
    int32_t sortType;
    int32_t reverseUpDown;
    int32_t reverseLeftRight;
};
static_assert(sizeof(ExportOptionsRec) == 12);
ExportOptionsRec ExportOptions = {0, 0, 0};
// The combined export type of the macro forms: sort type + 10 x reverse
// up-down + 100 x reverse left-right. Kept apart from ExportOptions, which
// take it only when the export goes ahead: a cancelled macro leaves the
// settings as they were.
int32_t ExportTypeCode = 0;

enum : int32_t {
    SORT_DATABASE = 0,
    SORT_UD_LR = 1,
    SORT_LR_UD = 2,
    SORT_LAYER_UD = 3,
    SORT_LAYER_LR = 4,
    SORT_COLOUR_UD = 5,
    SORT_COLOUR_LR = 6,
};

constexpr uint32_t SCAN_DIALOG = 0x51000;  // TEXPORT
constexpr uint32_t SCAN_MACRO = 0x50000;   // TEXPORTM, TEXPORTMI
constexpr uint32_t SCAN_TREE = 0x2000;     // every entity and, after each container, its members

const char* const ExportTypePrompt[1] = {"Export type (0-6) - for reverse add 10(UD), 100(LR): "};
const char* const FileNamePrompt[1] = {"Filename: "};

char MacroFileName[EXPORT_NAME_SIZE];
char DialogFileName[EXPORT_NAME_SIZE];
uint8_t SaveDialogArea[8];
const char SaveFilter[] = "Textfiles\0*.TXT\0";  // the literal's own NUL ends the list
SaveFNRec SaveDialogRec = {DialogFileName, SaveDialogArea, "TXT", SaveFilter, 0x1000, 0x800, 1,
                           "Export text"};

void CALLBACK ExportFromDialog(int32_t status, EntRec*, int32_t);
void CALLBACK AskExportType(int32_t status, EntRec*, int32_t);
void CALLBACK AskFileName(int32_t status, EntRec*, int32_t);
void CALLBACK ExportToNamedFile(int32_t status, EntRec*, int32_t);

ReqBlk DialogSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, ExportTypePrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ExportFromDialog), nullptr, nullptr, 1008, 0, HelpFile, 0,
};
ReqBlk MacroSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, ExportTypePrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&AskExportType), nullptr, nullptr, 1008, 0, HelpFile, 0,
};
ReqBlk ExportTypeReq = {
    sizeof(ReqBlk), REQ_INT, 0, REQOPT_STDCALL, &ExportTypeCode, ExportTypePrompt, 0,
    reinterpret_cast<void*>(&AskFileName), nullptr, nullptr, 1008, 0, HelpFile, 0,
};
ReqBlk FileNameReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, MacroFileName, FileNamePrompt, 0,
    reinterpret_cast<void*>(&ExportToNamedFile), nullptr, nullptr, 1008, 0, HelpFile, 0,
};

void ExportOptionsRequest(RMReq* req, char* key) {
    FormatSettingsKey(key);
    *req = {HKEY_CURRENT_USER_ROOT, key, "ExportOpt", &ExportOptions, sizeof ExportOptions,
            REG_BINARY_TYPE, sizeof ExportOptions, 0};
}

// The buffer handed over holds the current settings, so a missing value
// leaves them as they are. A stored sort type outside 0-6 (a hand-edited
// value, or a combined code an older version stored) exported in database
// order, and the dialog opens on that choice; a reverse flag other than 0
// counts as set, and the dialog shows it ticked.
void LoadExportOptions() {
    char key[SETTINGS_KEY_SIZE];
    RMReq req;
    ExportOptionsRequest(&req, key);
    RMGetValue(&req);
    if (ExportOptions.sortType < SORT_DATABASE || ExportOptions.sortType > SORT_COLOUR_LR)
        ExportOptions.sortType = SORT_DATABASE;
    ExportOptions.reverseUpDown = ExportOptions.reverseUpDown != 0;
    ExportOptions.reverseLeftRight = ExportOptions.reverseLeftRight != 0;
}

void SaveExportOptions() {
    char key[SETTINGS_KEY_SIZE];
    RMReq req;
    ExportOptionsRequest(&req, key);
    RMSetValue(&req);
}

// A text's place in the sorted export: two keys, each ascending in the
// export's order, taken once so that the sort compares plain numbers.
struct SortEntry {
    float first;
    float second;
    EntRec* text;
};

// Top to bottom (the greater y first); bottom to top reversed.
float VerticalKey(const TextRec* t) { return ExportOptions.reverseUpDown ? t->body.y : -t->body.y; }
// Left to right (the smaller x first); right to left reversed.
float HorizontalKey(const TextRec* t) { return ExportOptions.reverseLeftRight ? -t->body.x : t->body.x; }

// Layer and colour always ascend; they are exact as floats.
SortEntry SortKeys(EntRec* entity, int32_t sortType) {
    const TextRec* t = reinterpret_cast<const TextRec*>(entity);
    switch (sortType) {
    case SORT_UD_LR: return {VerticalKey(t), HorizontalKey(t), entity};
    case SORT_LR_UD: return {HorizontalKey(t), VerticalKey(t), entity};
    case SORT_LAYER_UD: return {static_cast<float>(t->hdr.layer), VerticalKey(t), entity};
    case SORT_LAYER_LR: return {static_cast<float>(t->hdr.layer), HorizontalKey(t), entity};
    case SORT_COLOUR_UD: return {static_cast<float>(t->hdr.colour), VerticalKey(t), entity};
    case SORT_COLOUR_LR: return {static_cast<float>(t->hdr.colour), HorizontalKey(t), entity};
    default: return {0, 0, entity};  // outside 0..6: all equal, scan order stays
    }
}

// Exact comparison; a coordinate that is not a number comes after every
// other, so that the sort has an order to follow.
bool KeyBefore(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

bool EntryBefore(const SortEntry& a, const SortEntry& b) {
    if (KeyBefore(a.first, b.first)) return true;
    if (KeyBefore(b.first, a.first)) return false;
    return KeyBefore(a.second, b.second);
}

int32_t CALLBACK WriteTextLine(DLLIST, EntRec* entity, void* data, int32_t) {
    // A record too short for a text or whose text has no end is not written.
    if (entity->type == ENT_TEXT && TextLengthInRecord(entity) >= 0)
        WriteExportLine(static_cast<ExportFile*>(data), TextOf(entity));
    EDraw(entity);
    return 0;
}

// The texts of the sorted export, in scan order until sorted.
struct TextList {
    int32_t sortType;
    SortEntry* items;
    size_t count;
    size_t capacity;
    bool outOfMemory;
};

// Scan callback of the sorted export: non-texts leave the set for good,
// texts are collected.
int32_t CALLBACK PickNextText(DLLIST, EntRec* entity, void* data, int32_t) {
    TextList* list = static_cast<TextList*>(data);
    if (entity->type != ENT_TEXT || TextLengthInRecord(entity) < 0) {
        EDraw(entity);
        DLUnSelect(entity);
        return 0;
    }
    if (list->count == list->capacity) {
        const size_t grown = list->capacity ? list->capacity * 2 : 1024;
        void* items = std::realloc(list->items, grown * sizeof(SortEntry));
        if (!items) {
            list->outOfMemory = true;
            return 1;
        }
        list->items = static_cast<SortEntry*>(items);
        list->capacity = grown;
    }
    list->items[list->count++] = SortKeys(entity, list->sortType);
    return 0;
}

// Writes the selection visited by scans with these flags, texts selected
// inside containers included, in the chosen order.
// The texts equal in every key keep their scan order; each written text is
// drawn and leaves the selection, as it would one scan at a time.
bool WriteTexts(ExportFile* file, uint32_t flags) {
    const int32_t sortType = ExportOptions.sortType;
    if (sortType == SORT_DATABASE) {
        ScanSelectedTree(0, WriteTextLine, flags, file);
        return true;
    }
    TextList list = {sortType, nullptr, 0, 0, false};
    ScanSelectedTree(0, PickNextText, flags, &list);
    if (list.outOfMemory) {
        std::free(list.items);
        return false;
    }
    if (sortType >= SORT_UD_LR && sortType <= SORT_COLOUR_LR)
        std::stable_sort(list.items, list.items + list.count, EntryBefore);
    for (size_t i = 0; i < list.count; ++i) {
        EntRec* text = list.items[i].text;
        EDraw(text);
        DLUnSelect(text);
        WriteExportLine(file, TextOf(text));
    }
    std::free(list.items);
    return true;
}

// Opens, writes and commits the file; the messages of the two failures.
// False when the file could not be opened (nothing was written then).
bool ExportTo(const char* target, uint32_t flags) {
    ExportFile file;
    if (!OpenExportFile(&file, target)) {
        ErrorBox("Unable to open file");
        return false;
    }
    const bool listed = WriteTexts(&file, flags);
    if (!listed) {
        file.failed = true;
        file.error = ERROR_NOT_ENOUGH_MEMORY;  // no room to sort the texts in
    }
    if (!FinishExportFile(&file)) {
        // The old file is still there: say which and why.
        char message[EXPORT_NAME_SIZE + 256];
        ExportFailureMessage(&file, target, message, sizeof message);
        ErrorBox(message);
    }
    return true;
}

int32_t ExportOptionsDialog() {
    HDLG dialog = DefDlg("IDD_DLGEXPORT", 0, 0, nullptr, 0, 0);
    RBCTL(dialog, 1019, 0, 0, &ExportOptions.sortType, SORT_DATABASE, 0);
    RBCTL(dialog, 1015, 0, 0, &ExportOptions.sortType, SORT_UD_LR, 0);
    RBCTL(dialog, 1016, 0, 0, &ExportOptions.sortType, SORT_LR_UD, 0);
    RBCTL(dialog, 1013, 0, 0, &ExportOptions.sortType, SORT_LAYER_UD, 0);
    RBCTL(dialog, 1014, 0, 0, &ExportOptions.sortType, SORT_LAYER_LR, 0);
    RBCTL(dialog, 1017, 0, 0, &ExportOptions.sortType, SORT_COLOUR_UD, 0);
    RBCTL(dialog, 1018, 0, 0, &ExportOptions.sortType, SORT_COLOUR_LR, 0);
    CHKCTL(dialog, 1020, 0, 0, &ExportOptions.reverseUpDown, 1, 0);
    CHKCTL(dialog, 1021, 0, 0, &ExportOptions.reverseLeftRight, 1, 0);
    BTNCTL(dialog, 1028, 0, 0, ExportHelpButton, 0);
    const int32_t result = XPDlog(dialog, XPDef.hInst, 0);
    RelDlg(dialog);
    return result;
}

void CALLBACK ExportFromDialog(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT || !GetSaveFN("Export text", &SaveDialogRec)) {
        AbortEdit();
        CmdEnd();
        return;
    }
    LoadExportOptions();
    if (ExportOptionsDialog() != 1) {
        AbortEdit();
        CmdEnd();
        return;
    }
    SaveExportOptions();
    if (!ExportTo(DialogFileName, SCAN_DIALOG)) AbortEdit();
    CmdEnd();
}

void CALLBACK AskExportType(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    ReqData(&ExportTypeReq);
}

void CALLBACK AskFileName(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    ReqData(&FileNameReq);
}

// The typed (or encoded) export type into the settings, with C's
// remainders of signed division.
void DecodeExportType() {
    int32_t n = ExportTypeCode;
    ExportOptions.reverseLeftRight = n >= 100 ? 1 : 0;
    n %= 100;
    ExportOptions.reverseUpDown = n >= 10 ? 1 : 0;
    ExportOptions.sortType = n % 10;
}

void CALLBACK ExportToNamedFile(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    DecodeExportType();
    ExportTo(MacroFileName, SCAN_MACRO);
    CmdEnd();
}

int32_t CALLBACK SelectEntity(DLLIST, EntRec* entity, void*, int32_t) {
    DLSelect(entity);
    return 0;
}

}  // namespace

void CmdTexport() { ReqData(&DialogSelectReq); }

void CmdTexportm() { ReqData(&MacroSelectReq); }

// Every entity of the drawing, also those inside containers at any depth, is
// selected: the texts in groups are exported as TFIND finds them.
void CmdTexportmi() {
    LoadExportOptions();
    DLScan(0, SelectEntity, SCAN_TREE, nullptr, 0);
    ExportTypeCode = ExportOptions.sortType + 10 * ExportOptions.reverseUpDown + 100 * ExportOptions.reverseLeftRight;
    ReqData(&FileNameReq);
}
