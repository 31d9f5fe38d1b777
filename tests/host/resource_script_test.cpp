// The dialog templates as the workbench reads them from the module's
// resource script.
#include "host/resource_script.h"
#include "support/files.h"

#include <gtest/gtest.h>


namespace {

using K = wb::DialogControl;

// One expected control, compared field by field with a parsed wb::DialogControl. Position and size
// are in dialog units, as the script writes them, not pixels. group and tabStop are the final
// states, after the defaults of the statement and any NOT in its style have been applied.
struct Ctl {
    K::Kind kind;
    int id;
    const char* text;
    int x, y, w, h;
    bool group, tabStop;
};
// One expected dialog. Only its width and height are held; the x and y of its header are not
// compared. The order of controls matters, as they are matched by index, and in Win32 that order
// also sets tab order and the extent of radio groups.
struct Dlg {
    const char* name;
    const char* caption;
    int w, h;
    std::vector<Ctl> controls;
};

// Must stay in the order of the script, since dialogs are matched by index too. In a radio group
// only the first button has group and tabStop set: Tab enters there and the arrow keys move among
// the rest. Ids are unique within a dialog at most: -1 marks controls that share one id, and 1004
// is "Match Case" in the find dialog but "Ignore Case" in the replace dialog. In the attribute
// dialog the eight edit fields follow their labels, with ids 1099 to 1111 in odd steps, except the
// first, which is 1000. A change to the script needs the same change here.
const std::vector<Dlg> kModuleDialogs = {
    {"IDD_DLGFIND", "Find text", 140, 93,
     {
         {K::Edit, 1000, "", 7, 7, 126, 14, false, true},
         {K::CheckBox, 1004, "Match Case", 14, 28, 54, 10, false, true},
         {K::GroupBox, -1, "Match", 7, 43, 62, 43, false, false},
         {K::RadioButton, 1001, "All", 12, 53, 23, 10, true, true},
         {K::RadioButton, 1002, "Part", 12, 63, 29, 10, false, false},
         {K::RadioButton, 1003, "Beginning", 12, 73, 47, 10, false, false},
         {K::CheckBox, 1008, "Only visible", 74, 29, 51, 10, false, true},
         {K::Button, 2, "Cancel", 83, 50, 50, 14, false, true},
         {K::DefButton, 1, "OK", 83, 72, 50, 14, false, true},
     }},
    {"IDD_DLGFINDRES", "Find results", 205, 151,
     {
         {K::ListBox, 2004, "", 7, 7, 191, 115, false, true},
         {K::Button, 1005, "View", 87, 130, 50, 14, false, true},
         {K::DefButton, 1006, "OK", 148, 130, 50, 14, false, true},
     }},
    {"IDD_DLGREPLACE", "Replace text", 192, 111,
     {
         {K::Static, -1, "Find:", 7, 10, 16, 8, true, false},
         {K::Edit, 1000, "", 56, 7, 129, 14, false, true},
         {K::Static, -1, "Replace with:", 7, 31, 44, 8, true, false},
         {K::Edit, 1009, "", 56, 29, 129, 14, false, true},
         {K::GroupBox, -1, "Match", 7, 54, 62, 43, false, false},
         {K::RadioButton, 1001, "All", 12, 64, 23, 10, true, true},
         {K::RadioButton, 1002, "Part", 12, 74, 29, 10, false, false},
         {K::RadioButton, 1003, "Beginning", 12, 84, 47, 10, false, false},
         {K::CheckBox, 1004, "Ignore Case", 80, 52, 54, 10, false, true},
         {K::CheckBox, 1010, "Prompt", 139, 52, 38, 10, false, true},
         {K::Button, 1028, "Help", 79, 71, 50, 14, false, true},
         {K::Button, 2, "Cancel", 79, 90, 50, 14, false, true},
         {K::Button, 1011, "Replace one", 135, 71, 50, 14, false, true},
         {K::DefButton, 1012, "Replace all", 135, 90, 50, 14, false, true},
     }},
    {"IDD_DLGEXPORT", "Export text", 200, 134,
     {
         {K::GroupBox, -1, "Sort by", 7, 7, 120, 100, false, false},
         {K::RadioButton, 1019, "Database order (normal)", 13, 19, 110, 10, true, true},
         {K::RadioButton, 1015, "Up-Down, Left-Right", 13, 31, 110, 10, false, false},
         {K::RadioButton, 1016, "Left-Right, Up-Down", 13, 43, 110, 10, false, false},
         {K::RadioButton, 1013, "Layer, Up-Down", 13, 55, 110, 10, false, false},
         {K::RadioButton, 1014, "Layer, Left-Right", 13, 67, 110, 10, false, false},
         {K::RadioButton, 1017, "Color, Up-Down", 13, 79, 110, 10, false, false},
         {K::RadioButton, 1018, "Color, Left-Right", 13, 91, 110, 10, false, false},
         {K::CheckBox, 1020, "Reverse Up-Down", 13, 113, 80, 10, false, true},
         {K::CheckBox, 1021, "Reverse Left-Right", 100, 113, 90, 10, false, true},
         {K::Button, 1028, "Help", 140, 12, 50, 14, false, true},
         {K::Button, 2, "Cancel", 140, 70, 50, 14, false, true},
         {K::DefButton, 1, "OK", 140, 90, 50, 14, false, true},
     }},
    {"IDD_DLGATTRIB", "Attribute edit", 205, 174,
     {
         {K::Static, 1096, "Label:", 7, 10, 84, 8, true, false},
         {K::Edit, 1000, "", 94, 7, 104, 14, false, true},
         {K::Static, 1098, "Label:", 7, 27, 84, 8, true, false},
         {K::Edit, 1099, "", 94, 24, 104, 14, false, true},
         {K::Static, 1100, "Label:", 7, 45, 84, 8, true, false},
         {K::Edit, 1101, "", 94, 42, 104, 14, false, true},
         {K::Static, 1102, "Label:", 7, 62, 84, 8, true, false},
         {K::Edit, 1103, "", 94, 59, 104, 14, false, true},
         {K::Static, 1104, "Label:", 7, 80, 84, 8, true, false},
         {K::Edit, 1105, "", 94, 77, 104, 14, false, true},
         {K::Static, 1106, "Label:", 7, 98, 84, 8, true, false},
         {K::Edit, 1107, "", 94, 95, 104, 14, false, true},
         {K::Static, 1108, "Label:", 7, 115, 84, 8, true, false},
         {K::Edit, 1109, "", 94, 112, 104, 14, false, true},
         {K::Static, 1110, "Label:", 7, 133, 84, 8, true, false},
         {K::Edit, 1111, "", 94, 130, 104, 14, false, true},
         {K::Button, 1113, "<----", 7, 153, 36, 14, false, true},
         {K::Button, 1112, "---->", 58, 153, 36, 14, false, true},
         {K::Button, 2, "Cancel", 111, 153, 36, 14, false, true},
         {K::DefButton, 1, "OK", 162, 153, 36, 14, false, true},
     }},
};

TEST(ResourceScript, ModuleDialogsAsWritten) {
    // SCRIVA_SOURCE_DIR has to be a string literal set by the build, as it is joined to the path
    // at compile time.
    const std::string text = test::ReadFile(SCRIVA_SOURCE_DIR "/module/resources/scriva.rc");
    // Stops at once on an empty read, so a wrong path is not mistaken for a parser fault.
    ASSERT_FALSE(text.empty());
    std::vector<wb::DialogTemplate> dialogs;
    std::string error;
    ASSERT_TRUE(wb::ParseResourceScript(text, dialogs, error)) << error;
    // Fatal on purpose: the loop indexes kModuleDialogs by the parsed count, so a surplus dialog
    // would read past the table.
    ASSERT_EQ(dialogs.size(), kModuleDialogs.size());
    for (size_t d = 0; d < dialogs.size(); ++d) {
        const wb::DialogTemplate& got = dialogs[d];
        const Dlg& want = kModuleDialogs[d];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.caption, want.caption);
        EXPECT_EQ(got.fontName, "MS Sans Serif");
        EXPECT_EQ(got.fontSize, 8);
        EXPECT_EQ(got.w, want.w);
        EXPECT_EQ(got.h, want.h);
        // Fatal for the same reason, this time guarding got.controls[i] against a dialog with too
        // few controls.
        ASSERT_EQ(got.controls.size(), want.controls.size());
        for (size_t i = 0; i < want.controls.size(); ++i) {
            const wb::DialogControl& c = got.controls[i];
            const Ctl& w = want.controls[i];
            // Names the control in any failure below, by index as well, because an id of -1 does
            // not single one out.
            SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(w.id));
            EXPECT_EQ(c.kind, w.kind);
            EXPECT_EQ(c.id, w.id);
            EXPECT_EQ(c.text, w.text);
            // Compared as one vector, so that a mismatch prints all four numbers together.
            EXPECT_EQ((std::vector<int>{c.x, c.y, c.w, c.h}), (std::vector<int>{w.x, w.y, w.w, w.h}));
            EXPECT_EQ(c.group, w.group);
            EXPECT_EQ(c.tabStop, w.tabStop);
        }
    }
    // Styles are kept as names in a fixed order, next to the tabStop flag drawn from them. The
    // indexes rely on the table above: dialog 1 is the find results, whose control 0 is the list
    // box.
    EXPECT_EQ(dialogs[1].controls[0].styles,
              (std::vector<std::string>{"LBS_NOTIFY", "LBS_NOINTEGRALHEIGHT", "WS_VSCROLL", "WS_TABSTOP"}));
}

// Covers forms the module's own script need not use: a comment before the first statement, a
// hexadecimal size, doubled quotes, extra FONT numbers, a statement split over lines and a style
// given as a plain 0. CONTROL takes its style before the rectangle, while EDITTEXT has no text and
// takes its style after it.
TEST(ResourceScript, LayoutFreedomsOfTheScriptLanguage) {
    const char* script =
        "/* block\n comment */ DLG DIALOGEX 0, 0, 0x20, 16, 99\n"
        "CAPTION \"Say \"\"hi\"\"\"\n"
        "FONT 9, \"Tahoma\", 400, 0, 1\n"
        "BEGIN\n"
        "  CONTROL \"Go\", 5, \"BUTTON\",\n"
        "          BS_PUSHBUTTON | NOT WS_TABSTOP,\n"
        "          1, 2, 3, 4   // split over lines\n"
        "  EDITTEXT 6, 1, 2, 3, 4, ES_AUTOHSCROLL | NOT WS_TABSTOP, WS_EX_CLIENTEDGE\n"
        "  CONTROL \"\", 7, \"Static\", 0, 1, 2, 3, 4\n"
        "END\n";
    std::vector<wb::DialogTemplate> dialogs;
    std::string error;
    ASSERT_TRUE(wb::ParseResourceScript(script, dialogs, error)) << error;
    ASSERT_EQ(dialogs.size(), 1u);
    const wb::DialogTemplate& d = dialogs[0];
    // A doubled quote inside a string stands for one quote character.
    EXPECT_EQ(d.caption, "Say \"hi\"");
    EXPECT_EQ(d.fontName, "Tahoma");
    EXPECT_EQ(d.fontSize, 9);
    // 0x20 in the header, read as hexadecimal.
    EXPECT_EQ(d.w, 32);
    ASSERT_EQ(d.controls.size(), 3u);
    EXPECT_EQ(d.controls[0].kind, K::Button);
    EXPECT_FALSE(d.controls[0].tabStop);
    // The height is the last number of the split statement, so a 4 here shows that neither the
    // line breaks nor the style expression shifted the rectangle 1, 2, 3, 4.
    EXPECT_EQ(d.controls[0].h, 4);
    EXPECT_EQ(d.controls[1].kind, K::Edit);
    EXPECT_FALSE(d.controls[1].tabStop);  // NOT takes back the implied tab stop
    // The extended style comes after a further comma, yet lands in the same list, behind the
    // ordinary styles.
    EXPECT_EQ(d.controls[1].styles.back(), "WS_EX_CLIENTEDGE");
    // Written "Static" in the script, while the button's class is "BUTTON": class names match in
    // either case.
    EXPECT_EQ(d.controls[2].kind, K::Static);
}

TEST(ResourceScript, ErrorsNameTheLine) {
    struct Case {
        const char* script;
        const char* want;
    } cases[] = {
        {"D DIALOGEX 0, 0, 10\nBEGIN\nEND\n", "line 2: expected ',', found 'BEGIN'"},
        {"D DIALOG 0, 0, 10, 10\n", "line 1: unsupported resource type 'DIALOG'"},
        {"#define X 1\n", "line 1: unsupported directive '#define X 1'"},
        {"D DIALOGEX 0,0,1,1\nMENU M\nBEGIN\nEND\n", "line 2: unknown dialog statement 'MENU'"},
        {"D DIALOGEX 0,0,1,1\nCAPTION \"open\nBEGIN\nEND\n", "line 2: string not closed"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  COMBOBOX 1,2,3,4,5\nEND\n", "line 3: unknown control statement 'COMBOBOX'"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  EDITTEXT IDC_X,2,3,4,5\nEND\n", "line 3: expected control id, found 'IDC_X'"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT 1,2,3,4,5\nEND\n", "line 3: expected control text, found '1'"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  CONTROL \"a\",1,\"Slider\",0,1,2,3,4\nEND\n",
         "line 3: unknown control class \"Slider\""},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  PUSHBUTTON \"a\",1,2,3,4,5,\nEND\n", "line 4: expected a style, found 'END'"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  EDITTEXT 1,2,3,4,5\n", "line 1: dialog D has no END"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\n  EDITTEXT 1,2,3,4,5 ;\nEND\n", "line 3: unexpected character ';'"},
        {"D DIALOGEX 0,0,1,1\nBEGIN\nEND\n\nD DIALOGEX 0,0,1,1\nBEGIN\nEND\n", "line 5: dialog D defined twice"},
        {"D DIALOGEX 0,0,1,1 /* open\n", "line 1: comment not closed"},
        {"D DIALOGEX 0,0,12q,1\n", "line 1: bad number '12q'"},
    };
    for (const Case& c : cases) {
        std::vector<wb::DialogTemplate> dialogs;
        std::string error;
        EXPECT_FALSE(wb::ParseResourceScript(c.script, dialogs, error)) << c.script;
        // The whole message is compared, so rewording one in the parser means changing its case
        // here.
        EXPECT_EQ(error, c.want) << c.script;
        EXPECT_TRUE(dialogs.empty());
    }
}

}  // namespace
