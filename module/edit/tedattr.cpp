// TEDATTR: the values of the selected attributes, also those inside the
// selected entities' sub-lists at any depth, edited eight at a time in the
// "Attribute edit" dialog. Every page left and the page shown at OK are
// written into the drawing; the whole run is one undo step.
#include <cstring>

#include "attributes.h"
#include "frame/commands.h"

namespace {

constexpr int32_t ATTR_SLOTS = 100;
constexpr int32_t ATTR_MAX = 99;  // the last slot takes whatever lies beyond
constexpr int32_t PAGE_ROWS = 8;
constexpr int32_t VALUE_SIZE = 64;
constexpr int32_t VALUE_MAX = VALUE_SIZE - 1;

constexpr int32_t NEXT_PAGE_ID = 1112;
constexpr int32_t PREV_PAGE_ID = 1113;
const int32_t LabelIds[PAGE_ROWS] = {1096, 1098, 1100, 1102, 1104, 1106, 1108, 1110};
const int32_t EditIds[PAGE_ROWS] = {1000, 1099, 1101, 1103, 1105, 1107, 1109, 1111};

EntRec* AttrEnts[ATTR_SLOTS];
EntRec* AttrOwners[ATTR_SLOTS];  // redrawn when the attribute changes
int32_t AttrCount = 0;
int32_t AttrPage = 0;
char AttrValues[PAGE_ROWS][VALUE_SIZE];

const char* const EmptyPrompt[1] = {""};

void CALLBACK AttrSelectDone(int32_t status, EntRec*, int32_t);

ReqBlk AttrSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, EmptyPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&AttrSelectDone), nullptr, nullptr, 0, 0, nullptr, 0,
};

// The data of the scan is the entity whose sub-list is walked, null at the
// top level. Members are collected before their owner.
int32_t CALLBACK CollectAttr(DLLIST, EntRec* entity, void* data, int32_t) {
    EntRec* owner = static_cast<EntRec*>(data);
    if (DLLIST sub = DLGetSubList(entity)) DLScan(sub, CollectAttr, 0, entity, 0);
    if (entity->type == ENT_ATTRIB) {
        AttrEnts[AttrCount] = entity;
        AttrOwners[AttrCount] = (owner && owner->type == ENT_INSERT) ? owner : entity;
        if (AttrCount < ATTR_MAX) ++AttrCount;
    } else {
        DLUnSelect(entity);
    }
    if (!owner) EDraw(entity);
    return 0;
}

int32_t RowsOnPage() {
    const int32_t left = AttrCount - AttrPage;
    return left < PAGE_ROWS ? (left > 0 ? left : 0) : PAGE_ROWS;
}

void SetLabel(int32_t row, const char* text) {
    if (HWND label = GetDlgItem(GetDlgWin(), LabelIds[row])) SetWindowTextA(label, text);
}

// A value longer than the edit box holds is shown cut.
void ShowPage() {
    for (int32_t r = 0; r < PAGE_ROWS; ++r) {
        const int32_t k = AttrPage + r;
        if (k < AttrCount) {
            SetLabel(r, AttrLabel(AttrEnts[k]));
            const char* value = AttrValue(AttrEnts[k]);
            std::strncpy(AttrValues[r], value ? value : "", VALUE_MAX);
            AttrValues[r][VALUE_MAX] = 0;
            EnAbCtl(EditIds[r]);
        } else {
            SetLabel(r, "");
            AttrValues[r][0] = 0;
            DsAbCtl(EditIds[r]);
        }
    }
}

void SetPagingButtons() {
    if (AttrPage + PAGE_ROWS < AttrCount)
        EnAbCtl(NEXT_PAGE_ID);
    else
        DsAbCtl(NEXT_PAGE_ID);
    if (AttrPage != 0)
        EnAbCtl(PREV_PAGE_ID);
    else
        DsAbCtl(PREV_PAGE_ID);
}

// What the user left as it was shown is not rewritten, so that a page
// stored unchanged changes nothing: an unchanged value, an empty field of an
// attribute without a value, and a value cut for the edit box whose shown
// part was not touched.
bool KeepsItsValue(const EntRec* attribute, const char* shown) {
    const char* value = AttrValue(attribute);
    if (!value) return shown[0] == 0;
    if (std::strcmp(value, shown) == 0) return true;
    return std::strlen(value) > static_cast<size_t>(VALUE_MAX) && std::strncmp(value, shown, VALUE_MAX) == 0 &&
           std::strlen(shown) == static_cast<size_t>(VALUE_MAX);
}

void DrawOwners(void (*draw)(const void*)) {
    const EntRec* previous = nullptr;
    for (int32_t r = 0; r < RowsOnPage(); ++r) {
        const EntRec* owner = AttrOwners[AttrPage + r];
        if (owner != previous) draw(owner);
        previous = owner;
    }
}

void StorePage() {
    DrawOwners(EUndraw);
    for (int32_t r = 0; r < RowsOnPage(); ++r) {
        const int32_t k = AttrPage + r;
        if (KeepsItsValue(AttrEnts[k], AttrValues[r])) continue;
        EntRec* clone = DLClone(AttrEnts[k]);
        if (!clone) continue;
        EntRec* rewritten = SetAttrValue(clone, AttrValues[r]);
        if (AttrOwners[k] == AttrEnts[k]) AttrOwners[k] = rewritten;
        AttrEnts[k] = rewritten;
    }
    DrawOwners(EDraw);
}

int32_t CALLBACK AttrDialogOpened(void) {
    AttrPage = 0;
    ShowPage();
    SetPagingButtons();
    return 0;
}

int32_t CALLBACK AttrNextPage(void) {
    StorePage();
    if (AttrPage + PAGE_ROWS < AttrCount) {
        AttrPage += PAGE_ROWS;
        ShowPage();
        UpdCtlA();
    }
    SetPagingButtons();
    return 0;
}

int32_t CALLBACK AttrPrevPage(void) {
    StorePage();
    AttrPage -= PAGE_ROWS;
    if (AttrPage < 0) AttrPage = 0;
    ShowPage();
    UpdCtlA();
    SetPagingButtons();
    return 0;
}

void CALLBACK AttrSelectDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    AttrCount = 0;
    DLScan(0, CollectAttr, DLS_SELECTED, nullptr, 0);
    if (AttrCount == 0) {
        CmdEnd();
        return;
    }
    HDLG dialog = DefDlg("IDD_DLGATTRIB", 0, 0, AttrDialogOpened, 0, 0);
    if (!dialog) {
        CmdEnd();
        return;
    }
    MarkUndo();
    for (int32_t r = 0; r < PAGE_ROWS; ++r) EDCTL(dialog, EditIds[r], 0, 0, VALUE_MAX, AttrValues[r], 0);
    BTNCTL(dialog, NEXT_PAGE_ID, 0, 0, AttrNextPage, 0);
    BTNCTL(dialog, PREV_PAGE_ID, 0, 0, AttrPrevPage, 0);
    if (XPDlog(dialog, XPDef.hInst, 0) == 1) StorePage();
    RelDlg(dialog);
    CmdEnd();
}

}  // namespace

void CmdTedAttr() { ReqData(&AttrSelectReq); }
