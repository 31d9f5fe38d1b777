// The library entry point, the module descriptor and command table, the
// start-up notification and the menu and help commands.
#include "commands.h"

// Registers the module's commands with the host and holds what the command families share. DllMain
// hands XPDef to the host on load and withdraws it on unload; the descriptor carries the command
// names, their handlers and Notify. The menu commands store a flag under the settings key, and
// Notify reads it back to decide whether the menu is added.
static void DefaultEntry() {}

// Names in handler order, each NUL-terminated, closed by an empty name.
static const char CommandNames[] =
    "TEXPLODE\0TEXPLODEMP\0TEXPLSYM\0TEXPLSYMMP\0TEX\0TEXM\0TEXML\0NUMBER\0TEXEDIT\0TEXCOPY\0"
    "TED\0TFIND\0TREPLACE\0TREPLACEM\0TEXPORT\0TEXPORTM\0TEXPORTMI\0TINC\0TEXTMENUON\0TEXTMENUOFF\0"
    "TEXHELP\0FONTPURGE\0TBALL\0ATTRIB2TXT\0TEDATTR\0ATTREXPL\0CHDECP\0TEXTARC\0";

// Names and handlers pair by position, with slot 0 taken by DefaultEntry: TEX is the fifth name
// and CmdTex sits at index 5. A new command must go into both lists at the same place.
static const CmdProc CommandFuncs[29] = {
    DefaultEntry,  CmdTexplode,  CmdTexplodeMp,  CmdTexplSym,    CmdTexplSymMp, CmdTex,
    CmdTexm,       CmdTexml,     CmdNumber,      CmdTexedit,     CmdTexcopy,    CmdTed,
    CmdTfind,      CmdTreplace,  CmdTreplacem,   CmdTexport,     CmdTexportm,   CmdTexportmi,
    CmdTinc,       CmdTextMenuOn, CmdTextMenuOff, CmdTexHelp,    CmdFontPurge,  CmdTball,
    CmdAttrib2Txt, CmdTedAttr,   CmdAttrExpl,    CmdChdecp,      TextArcCmd,
};

static void Notify(int32_t event);

extern "C" {
XPDescriptor XPDef = {
    0, CommandNames, CommandFuncs, 0, Notify, 0, 0xF000, nullptr, 603, 0, 0, 603, nullptr, 0, nullptr,
    {0, 0, 0, 0, 0, 0},
};
}

const char HelpFile[] = "SCRIVA.HLP";
static const char ModuleName[] = "Scriva (Quillet)";

// The export options are stored under this key too, so another module name would leave all saved
// settings behind.
void FormatSettingsKey(char* buffer) {
    wsprintfA(buffer, "%s\\XP\\Norvane\\%s\\", RscAdr(3053), ModuleName);
}

// Starts at 1, so the menu appears when no value has been stored.
static int32_t AddMenuFlag = 1;
static char SettingsKey[SETTINGS_KEY_SIZE];
static RMReq AddMenuReq = {HKEY_CURRENT_USER_ROOT, SettingsKey, "AddMenu", &AddMenuFlag, 4,
                           REG_BINARY_TYPE,        4,           0};

static void Notify(int32_t event) {
    if (event != 14) return;
    // AddMenuReq points at SettingsKey, which is empty until this call fills it.
    FormatSettingsKey(SettingsKey);
    RMGetValue(&AddMenuReq);
    if (AddMenuFlag != 0) AddMenu(MenuText);
}

static void SetMenuFlag(int32_t value, const char* message) {
    // A local copy, so AddMenuFlag keeps this session's value.
    int32_t flag = value;
    char key[SETTINGS_KEY_SIZE];
    RMReq req = {HKEY_CURRENT_USER_ROOT, key, "AddMenu", &flag, 4, REG_BINARY_TYPE, 4, 0};
    FormatSettingsKey(key);
    RMSetValue(&req);
    InfoBox(message);
    CmdEnd();
}

void CmdTextMenuOn() {
    SetMenuFlag(1,
                "Scriva menu turned on\nThe changes will take effect in your next session.\n\n"
                "Use TEXTMENUOFF to turn it off again.");
}

void CmdTextMenuOff() {
    SetMenuFlag(0,
                "Scriva menu turned off\nThe changes will take effect in your next session.\n\n"
                "Use TEXTMENUON to turn it back on.");
}

static void ShowHelp(int32_t context) {
    SetHelpContext(context, HelpFile);
    DisplayHelp();
    EndHelpContext();
}

void CmdTexHelp() {
    ShowHelp(1000);
    CmdEnd();
}

void StoreTextSpecs(const TextSpecs& body) {
    DrawingHeader* header = GetHeaderAdr();
    header->font = body.font;
    header->height = body.height;
    header->widthFactor = body.widthFactor;
    header->spacing = body.spacing;
    header->angle = body.angle;
    header->justification = body.justification;
    header->style = body.style;
}

// No CmdEnd here, unlike CmdTexHelp: the export command is still running behind its dialog and
// ends itself.
int32_t CALLBACK ExportHelpButton(void) {
    ShowHelp(1008);
    return 0;
}

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                                                                      LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Set before registering, because the handlers pass it to XPDlog.
        XPDef.hInst = instance;
        XPRegCmd(&XPDef);
    } else if (reason == DLL_PROCESS_DETACH) {
        XPUnregCmd(&XPDef);
    }
    return TRUE;
}
