// The host's services as the module calls them. The host exports them; the
// module resolves them at load time as imports from the host process.
#pragma once

#include "xp.h"

extern "C" {

// Registration and the request protocol
void XPRegCmd(XPDescriptor* def);
void XPUnregCmd(XPDescriptor* def);
void ReqData(ReqBlk* block);
void CmdEnd(void);
void AbortEdit(void);

// Dialogs and messages
typedef struct HostDlg__* HDLG;
int32_t TEdit(char* text, int32_t maxLen, int32_t options);  // text at +0x3c of a text record
HDLG DefDlg(const char* templateName, int32_t a, int32_t b, DlgProc onOpen, int32_t c, int32_t d);
void EDCTL(HDLG dlg, int32_t id, int32_t a, int32_t b, int32_t maxLen, char* buffer, int32_t c);
void CHKCTL(HDLG dlg, int32_t id, int32_t a, int32_t b, int32_t* var, int32_t value, int32_t c);
void RBCTL(HDLG dlg, int32_t id, int32_t a, int32_t b, int32_t* var, int32_t value, int32_t c);
void LSTCTL(HDLG dlg, int32_t id, int32_t a, int32_t b, int32_t* selection, const char* text, int32_t c,
            int32_t d);
void BTNCTL(HDLG dlg, int32_t id, int32_t a, int32_t b, DlgProc onPress, int32_t c);
void AddLstStr(int32_t id, const char* text);
void EnAbCtl(int32_t id);
void DsAbCtl(int32_t id);
void UpdCtlA(void);
HWND GetDlgWin(void);
int32_t XPDlog(HDLG dlg, HINSTANCE resources, int32_t zero);  // 1 OK, 2 cancelled, or a button id
void RelDlg(HDLG dlg);
int32_t GetSaveFN(const char* title, SaveFNRec* record);
void InfoBox(const char* text);
void ErrorBox(const char* text);
int32_t CancelBox(const char* text);  // 6 yes, 7 no, 2 cancel
void StatusMsg(int32_t zero);           // clears the status line
#define FORMST_STATUS ((char*)11)
void FormSt(const void* formRec, char* dest);  // dest a buffer, or FORMST_STATUS
const char* RscAdr(int32_t number);           // 3053: the host's settings key
int32_t RMGetValue(RMReq* req);
int32_t RMSetValue(RMReq* req);
void SetHelpContext(int32_t context, const char* file);
void DisplayHelp(void);
void EndHelpContext(void);
void ForceHelp(int32_t context);
void ExecScriptStg(const char* script);
void AddMenu(const char* menuText);
int32_t QKeyShift(void);
int32_t QKeyCtrl(void);

// Drawing lists
// DLScan flags: 0x10000 selected entities only; see the workbench's docs for
// the others.
constexpr uint32_t DLS_SELECTED = 0x10000;
int32_t DLScan(DLLIST list, DLScanProc callback, uint32_t flags, void* data, int32_t zero);
EntRec* DLApnd(DLLIST list, const void* record);
EntRec* DLCopy(DLLIST list, const EntRec* entity);
EntRec* DLClone(EntRec* entity);
EntRec* DLResize(EntRec* entity, uint32_t size);
void DLDelete(EntRec* entity);
void DLErase(EntRec* entity);
void DLUnErase(EntRec* entity);
void DLSelect(EntRec* entity);
void DLUnSelect(EntRec* entity);
void ClearSel(void);
EntRec* DLMakeSubList(EntRec* entity);
DLLIST DLGetSubList(const EntRec* entity);
void NewTag(void* record);

// Display
void EDraw(const void* entity);
void EUndraw(const void* entity);
void EMark(const void* entity);
void DText2(const void* textBody);  // a text body (+0x1c of a text record)
void DLine2(const float* line);     // x1, y1, x2, y2
void NewCsrOrg(float x, float y);

// Undo
void MarkUndo(void);
void MarkUndoAdd(void);
void CancelUndo(void);

// Current settings, header, blocks, layers
void GetCStuff(void* record);
void GetTextSpecs(void* textBody);
DrawingHeader* GetHeaderAdr(void);
void* GetIBlk(int32_t block);
void* SizeIBlk(int32_t block, uint32_t size);
void IBlkSVC(int32_t block, int32_t service, void* address);
const char* GetLayerName(int32_t layer);
int32_t AskLayerHidden(int32_t layer);
constexpr uint32_t GRID_ORTHO = 0x8;
uint32_t UpdGrid(void);

// Current transform and extents
void CTMI2(void);
void CTMT2(float dx, float dy);
void CTMS2(float sx, float sy);
void CTMR2(float angle);
void ETran(void* entity);
void BgnPExtents(void);
void EXCheck(const void* entity);
void EndPExtents(float* extents);  // min x, y, z, max x, y, z

// Geometry
float Angle(float x1, float y1, float x2, float y2);
float Dist2P(float x1, float y1, float x2, float y2);
void PConv(float x, float y, float distance, float angle, float* out);
float ANorm(float angle);
int32_t FNSame2(const float* p1, const float* p2);
void ECalPt2(const EntRec* entity, float t, float* out);
void ECalTan2(const EntRec* entity, float t, float* out);
int32_t ENearT2(const EntRec* entity, float x, float y, int32_t zero, float* t);
float EInfoLength(const EntRec* entity);
constexpr int FINDALLINTS_MAX = 64;  // points the output buffer must hold
int32_t FindAllInts(const EntRec* unbounded, const EntRec* other, float* points);
constexpr float TX2LEN_FAILED = -1.0f;
float Tx2Len(const void* textBody);  // drawn length, or a negative value on failure

}  // extern "C"
