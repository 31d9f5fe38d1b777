// TFIND: lists every text of the drawing that matches the search settings and
// lets the user centre the view on one ("View") or select them all ("OK").
// It runs inside its handler through two modal dialogs and changes nothing.
#include <cstdlib>
#include <cstring>

#include "frame/commands.h"
#include "match.h"
#include "numbers/numbers.h"

namespace {

constexpr int32_t FOUND_MAX = 256;

int32_t OnlyVisible = 0;
EntRec* FoundTexts[FOUND_MAX];  // into the drawing; used only while the results are open
int32_t FoundCount = 0;
int32_t FoundSel = -1;
uint8_t ViewPending = 0;
char ViewScript[128];

const char UndefinedLayer[] = "Undefined";

int32_t CALLBACK CollectFoundText(DLLIST, EntRec* entity, void*, int32_t) {
    // A record too short for a text or whose text has no end inside it is
    // passed over.
    if (entity->type != ENT_TEXT || TextLengthInRecord(entity) < 0) return 0;
    TextRec* text = reinterpret_cast<TextRec*>(entity);
    if (!TextMatches(text->text)) return 0;
    if (FoundCount >= FOUND_MAX) return 0;
    if (OnlyVisible && AskLayerHidden(entity->layer)) return 0;

    const char* layerName = GetLayerName(entity->layer);
    if (!layerName) layerName = UndefinedLayer;
    const uint8_t decimals = GetHeaderAdr()->decimals;
    const FormRecN<3> line = {"!01 - !02 - !03",
                              {{text->text, FORM_TEXT, 0, 5, 1},
                               {layerName, FORM_TEXT, 0, 5, 1},
                               {&text->body.x, FORM_POINT, 0, 5, decimals}}};
    // The record size covers the string; the layer name and the two
    // coordinates (at most 40 digits and the decimals each) need room of
    // their own, or a long layer name would run past the buffer.
    const size_t size = entity->size + 128 + std::strlen(layerName) + 2u * decimals;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return 0;

    FoundTexts[FoundCount++] = entity;
    FoundSel = 0;
    FormSt(&line, buffer);
    AddLstStr(2004, buffer);
    std::free(buffer);
    return 0;
}

int32_t CALLBACK FillFindResults(void) {
    DLScan(0, CollectFoundText, 0x2000, nullptr, 0);
    return 0;
}

int32_t CALLBACK ViewFoundText(void) {
    if (FoundSel < 0 || FoundSel >= FoundCount) return 0;
    TextRec* text = reinterpret_cast<TextRec*>(FoundTexts[FoundSel]);
    const FormRecN<2> script = {"ZCEN !01,!02;TFIND;",
                                {{&text->body.x, FORM_FLOAT, 0, 5, 5}, {&text->body.y, FORM_FLOAT, 0, 5, 5}}};
    FormSt(&script, ViewScript);
    ExecScriptStg(ViewScript);
    ViewPending = 1;
    return 2;
}

int32_t CALLBACK SelectFoundTexts(void) {
    ClearSel();
    for (int32_t i = 0; i < FoundCount; ++i) DLSelect(FoundTexts[i]);
    return 2;
}

}  // namespace

void CmdTfind() {
    // The closing TFIND of the View script: the view is centred, nothing more.
    if (ViewPending) {
        ViewPending = 0;
        CmdEnd();
        return;
    }
    int32_t matchCase = IgnoreCase == 0 ? 1 : 0;
    HDLG dialog = DefDlg("IDD_DLGFIND", 0, 0, nullptr, 0, 0);
    EDCTL(dialog, 1000, 0, 0, SEARCH_TEXT_SIZE - 1, FindText, 0);
    RBCTL(dialog, 1001, 0, 0, &MatchMode, MATCH_WHOLE, 0);
    RBCTL(dialog, 1002, 0, 0, &MatchMode, MATCH_PART, 0);
    RBCTL(dialog, 1003, 0, 0, &MatchMode, MATCH_BEGINNING, 0);
    CHKCTL(dialog, 1004, 0, 0, &matchCase, 1, 0);
    CHKCTL(dialog, 1008, 0, 0, &OnlyVisible, 1, 0);
    const int32_t result = XPDlog(dialog, XPDef.hInst, 0);
    RelDlg(dialog);
    if (result != 1) {
        CmdEnd();
        return;
    }
    IgnoreCase = matchCase == 0 ? 1 : 0;
    FoundSel = -1;
    FoundCount = 0;

    dialog = DefDlg("IDD_DLGFINDRES", 0, 0, FillFindResults, 0, 0);
    LSTCTL(dialog, 2004, 0, 0, &FoundSel, "", 0, 0);
    BTNCTL(dialog, 1005, 0, 0, ViewFoundText, 0);
    BTNCTL(dialog, 1006, 0, 0, SelectFoundTexts, 0);
    XPDlog(dialog, XPDef.hInst, 0);
    RelDlg(dialog);
    CmdEnd();
}
