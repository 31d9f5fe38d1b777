// The drawing database and the host's drawing services, called as the
// module calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"
#include "module/host/services.h"

namespace {

// Builds a complete text record in a byte vector, as the module would pass it. The buffer is
// zeroed first, so fields not set here are 0, and the copy takes s.size() + 1 bytes to bring the
// terminator along.
std::vector<uint8_t> Text(const std::string& s, float x = 0, float y = 0) {
    std::vector<uint8_t> r(TextRecSize(s.size()), 0);
    TextRec* t = reinterpret_cast<TextRec*>(r.data());
    t->hdr.size = static_cast<uint32_t>(r.size());
    t->hdr.type = ENT_TEXT;
    t->hdr.colour = 7;
    t->body.font = 1;
    t->body.x = x;
    t->body.y = y;
    t->body.height = 2.5f;
    t->body.widthFactor = 1;
    t->body.spacing = 150;
    std::memcpy(TextOf(r.data()), s.c_str(), s.size() + 1);
    return r;
}

std::vector<uint8_t> Line(float x1, float y1, float x2, float y2) {
    std::vector<uint8_t> r(sizeof(LineRec), 0);
    LineRec* l = reinterpret_cast<LineRec*>(r.data());
    l->hdr.size = sizeof(LineRec);
    l->hdr.type = ENT_LINE;
    l->x1 = x1;
    l->y1 = y1;
    l->x2 = x2;
    l->y2 = y2;
    return r;
}

std::vector<uint8_t> Group() {
    std::vector<uint8_t> r(sizeof(GroupRec), 0);
    // Only the low byte of the size field is written, which is enough while GroupRec is under 256
    // bytes and the size is stored low byte first. The type sits at offset 4, right after the four
    // size bytes.
    r[0] = sizeof(GroupRec);
    r[4] = ENT_GROUP;
    return r;
}

// A null list means the drawing's top level. Callers may pass a temporary record, so they must go
// on with the returned address and not with the bytes they passed.
EntRec* Apnd(const std::vector<uint8_t>& r, DLLIST list = nullptr) { return DLApnd(list, r.data()); }

std::string TextAt(const EntRec* e) { return TextOf(e); }

// Every live record, depth first, with the nesting, for byte identity.
void Collect(wb::List& l, int depth, std::vector<std::vector<uint8_t>>& out) {
    for (wb::Entity* e : l.items) {
        // Skipping an erased container here skips its members too, since the descent comes further
        // down.
        if (!e->live()) continue;
        std::vector<uint8_t> b(e->rec, e->rec + e->size());
        // The depth goes in as one extra byte, so a record that moved to another nesting level
        // compares as different even when its own bytes match.
        b.push_back(static_cast<uint8_t>(depth));
        out.push_back(b);
        if (e->sub) Collect(*e->sub, depth + 1, out);
    }
}
std::vector<std::vector<uint8_t>> Bytes() {
    std::vector<std::vector<uint8_t>> out;
    Collect(wb::drawing().root(), 0, out);
    return out;
}

// Indices count live records only: once B is erased, Live()[1] is C. The addresses hold only until
// a record is cloned or resized, so tests call this again after a change.
std::vector<EntRec*> Live(DLLIST list = nullptr) {
    std::vector<EntRec*> v;
    for (wb::Entity* e : wb::drawing().list(list)->items)
        if (e->live()) v.push_back(e->hdr());
    return v;
}

class DrawingTest : public ::testing::Test {
protected:
    // Gives each test an empty drawing and an empty fault list. Strict mode makes DLResize move
    // the record and reports calls on old addresses. The undo test also calls this by hand, once
    // per case.
    void SetUp() override {
        wb::ctx().drawing = std::make_unique<wb::Drawing>();
        wb::ctx().strict = true;
        wb::ctx().faults.clear();
    }
    // The context outlives the fixture, so strict mode is switched off again for tests that don't
    // use it.
    void TearDown() override { wb::ctx().strict = false; }
    wb::Drawing& d() { return wb::drawing(); }
    // A small drawing: three texts and a group holding a line and a text.
    void Populate() {
        Apnd(Text("Room 12", 1, 2));
        Apnd(Text("B", 3, 4));
        Apnd(Text("C", 5, 6));
        // Top-level order after this is 0 "Room 12", 1 "B", 2 "C", 3 the group; inside the group,
        // 0 is the line and 1 is "inner". The tests rely on these indices.
        EntRec* g = DLMakeSubList(Apnd(Group()));
        DLLIST sub = DLGetSubList(g);
        Apnd(Line(0, 0, 10, 10), sub);
        Apnd(Text("inner"), sub);
    }
    // Brackets the body as one command. MarkUndo or MarkUndoAdd inside the body opens the undo
    // step; whether a step is left shows only after endCommand.
    void Command(const std::function<void()>& body) {
        d().beginCommand();
        body();
        d().endCommand();
    }
};

struct UndoCase {
    const char* name;
    std::function<void()> step;
};

// Each case runs as one command on a freshly populated drawing. The bytes must differ after the
// command and match the first snapshot after a single undo, with no step left over and no fault
// reported.
TEST_F(DrawingTest, OneUndoRestoresEveryRecordByteForByte) {
    const std::vector<UndoCase> cases = {
        {"appends", [] { MarkUndoAdd(); Apnd(Text("new")); MarkUndoAdd(); Apnd(Line(1, 1, 2, 2)); }},
        {"clone, grow, edit, shrink", [] {
             MarkUndo();
             EntRec* t = Live()[0];
             // The result of each DLClone and DLResize has to be carried on, because the record
             // may now live at another address. The 256 spare bytes leave room to edit the text in
             // place.
             EntRec* c = DLResize(DLClone(t), t->size + 256);
             std::strcpy(TextOf(c), "Room 1234");
             // "Room 1234" has 9 characters, so the record shrinks to exactly what the edited text
             // needs.
             c = DLResize(c, TextRecSize(9));
         }},
        {"erase", [] { MarkUndo(); DLErase(Live()[1]); }},
        {"delete", [] { MarkUndo(); DLDelete(Live()[2]); }},
        {"resize of an existing record", [] { MarkUndo(); DLResize(Live()[0], 100); }},
        {"container with members", [] {
             MarkUndo();
             EntRec* g = DLMakeSubList(Apnd(Group()));
             Apnd(Text("member"), DLGetSubList(g));
             DLErase(Live()[0]);
         }},
        {"clone of a container and of its member", [] {
             MarkUndo();
             EntRec* g = Live()[3];
             EntRec* c = DLClone(g);
             c->colour = 3;
             DLLIST sub = DLGetSubList(c);
             // Member 1 of the cloned container is "inner", so the next line turns it into
             // "Xnner".
             EntRec* m = DLClone(Live(sub)[1]);
             TextOf(m)[0] = 'X';
             Apnd(Line(5, 5, 6, 6), sub);
         }},
        {"edit cancelled: clone deleted, original back", [] {
             MarkUndo();
             EntRec* t = Live()[0];
             EntRec* c = DLResize(DLClone(t), t->size + 256);
             EntRec* v = Apnd(Line(0, -1, 0, 1));
             // Deleting the clone and unerasing the original puts the text back as it was. The
             // extra line v stays, so the drawing still differs from the snapshot and the undo has
             // something to remove.
             DLDelete(c);
             DLUnErase(t);
             v->colour = 2;
         }},
        {"clone of a clone, first clone deleted", [] {
             MarkUndo();
             EntRec* w = DLClone(Live()[0]);
             w = DLResize(w, w->size + 1);
             EntRec* n = DLResize(DLClone(w), 70);
             // By now w has itself been replaced by its clone n, so this deletes a record that is
             // no longer the current one. Undo must still find its way back past both clones to
             // the original.
             DLDelete(w);
             std::strcpy(TextOf(n), "Room 13");
         }},
        {"leader before the step, deleted inside it", [] {
             // The leader is added before the step is opened, yet undo must remove it as well: a
             // step reaches back to the start of its command, not just to the mark.
             EntRec* leader = Apnd(Line(0, 0, 1, 1));
             leader = DLResize(leader, 60);
             MarkUndoAdd();
             EntRec* g = DLMakeSubList(Apnd(Group()));
             DLCopy(DLGetSubList(g), leader);
             DLDelete(leader);
         }},
    };
    for (const UndoCase& c : cases) {
        // A new drawing per case keeps the undo depth and the faults of one case out of the next.
        SetUp();
        Populate();
        auto before = Bytes();
        Command(c.step);
        // Without this check a step that did nothing would pass the comparison after the undo.
        EXPECT_NE(Bytes(), before) << c.name;
        ASSERT_TRUE(d().undo()) << c.name;
        EXPECT_EQ(Bytes(), before) << c.name;
        EXPECT_EQ(d().undoDepth(), 0u) << c.name;
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(wb::ctx().faults.empty()) << c.name << ": " << wb::ctx().faults.front();
    }
}

TEST_F(DrawingTest, StepsAreOnePerRunAndCommandsWithoutAStepKeepTheirChanges) {
    // Two marks in one command still make one step, so these two commands leave a depth of 2.
    Command([] { MarkUndoAdd(); Apnd(Text("1")); MarkUndoAdd(); Apnd(Text("2")); });
    Command([] { MarkUndoAdd(); Apnd(Text("3")); });
    EXPECT_EQ(d().undoDepth(), 2u);
    // No mark, so no step: "kept" belongs to no undo and survives both. The first undo takes away
    // "3", the second "1" and "2" together, leaving one record.
    Command([] { Apnd(Text("kept")); });
    EXPECT_EQ(d().undoDepth(), 2u);
    ASSERT_TRUE(d().undo());
    std::vector<std::string> texts;
    for (EntRec* e : Live()) texts.push_back(TextAt(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "kept"}));
    ASSERT_TRUE(d().undo());
    EXPECT_EQ(Live().size(), 1u);
    EXPECT_FALSE(d().undo());
}

TEST_F(DrawingTest, AStepGivesBackTheSettingsAndBlocksItsCommandChanged) {
    const uint8_t table[] = {1, 2, 3, 4};
    d().setBlock(17, table, sizeof table);
    d().header().height = 2.5f;
    const DrawingHeader startHeader = d().header();
    // Refreshes the extents before comparing, so that the whole header can be compared at once
    // with the copy taken at the start.
    auto sameHeader = [&] {
        d().updateExtents();  // derived from the records, not given back
        return std::memcmp(&d().header(), &startHeader, sizeof startHeader) == 0;
    };
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    const std::vector<Case> cases = {
        {"text settings, then a step", [] { GetHeaderAdr()->height = 7; MarkUndo(); Apnd(Text("x")); }},
        {"settings only, in a step", [] { MarkUndo(); GetHeaderAdr()->font = 3; }},
        {"current properties", [&] { MarkUndo(); d().currentProps()[6] = 9; }},
        {"a block written in place", [] { MarkUndo(); static_cast<uint8_t*>(GetIBlk(17))[1] = 0; }},
        {"a block resized", [] { MarkUndo(); SizeIBlk(17, 2); }},
        {"a block made", [] { MarkUndo(); SizeIBlk(12, 8); }},
    };
    // The cases share one drawing, so each undo must restore it fully or the next case starts from
    // wrong settings. The first case changes the height before its mark, and that change must come
    // back too.
    for (const Case& c : cases) {
        Command(c.body);
        ASSERT_EQ(d().undoDepth(), 1u) << c.name;
        ASSERT_TRUE(d().undo()) << c.name;
        EXPECT_TRUE(sameHeader()) << c.name;
        EXPECT_EQ(d().currentProps()[6], 0) << c.name;
        // Size and bytes are both checked: the case that cuts block 17 from 4 bytes to 2 must get
        // its last two bytes back. Block 12 did not exist at the start, so undo has to remove it
        // rather than empty it.
        ASSERT_EQ(d().blockSize(17), sizeof table) << c.name;
        EXPECT_EQ(std::memcmp(d().block(17), table, sizeof table), 0) << c.name;
        EXPECT_EQ(d().block(12), nullptr) << c.name;
        EXPECT_TRUE(Live().empty()) << c.name;
    }
}

TEST_F(DrawingTest, AStepThatChangedNothingIsNoStep) {
    Command([] { MarkUndoAdd(); Apnd(Text("1")); });
    Command([] { MarkUndo(); });                               // opened, nothing done
    Command([] {  // erased and unerased: changes all the same
        EntRec* t = Live()[0];
        MarkUndo();
        DLErase(t);
        DLUnErase(t);
    });
    // One step from the append and one from the erase and unerase; the command that only opened a
    // step added none.
    EXPECT_EQ(d().undoDepth(), 2u);
    Command([] { MarkUndo(); GetHeaderAdr()->extMaxX = 99; });  // the extents are no setting
    EXPECT_EQ(d().undoDepth(), 2u);
}

TEST_F(DrawingTest, CancelUndoDropsTheStepAndKeepsItsChanges) {
    Populate();
    auto before = Bytes();
    Command([] {
        MarkUndo();
        EntRec* t = Live()[0];
        DLErase(t);
        DLUnErase(t);
        CancelUndo();
    });
    EXPECT_EQ(d().undoDepth(), 0u);
    EXPECT_EQ(Bytes(), before);
    // The erase stays although its step is dropped: three of the four top-level records are live
    // and there is nothing to undo.
    Command([] { MarkUndo(); DLErase(Live()[0]); CancelUndo(); });
    EXPECT_EQ(Live().size(), 3u);
    EXPECT_FALSE(d().undo());
}

TEST_F(DrawingTest, UndoKeepsTheSelectionAndGivesTheOriginalItsPlace) {
    Populate();
    EntRec* b = Live()[1];
    DLSelect(b);
    // The clone takes over the original's position, id and selection, so Live()[1] is now the
    // clone at a new address.
    Command([&] { MarkUndo(); DLClone(b); });
    EntRec* c = Live()[1];
    EXPECT_NE(c, b);
    EXPECT_EQ(d().entityOf(c)->id, d().find(b)->id);
    EXPECT_TRUE(d().entityOf(c)->selected);
    // Deselecting happens after the command. Undo brings back the original record but leaves it
    // unselected, as the selection is not part of the step.
    DLUnSelect(c);
    d().undo();
    EXPECT_EQ(Live()[1], b);
    EXPECT_FALSE(d().entityOf(b)->selected);
}

// A scan callback that replaces every entity it sees, as TINC does.
int32_t CloneAndGrow(DLLIST, EntRec* e, void* data, int32_t) {
    // Notes the id, not the address, because the clone and the two resizes below change the
    // address while the id stays the same.
    static_cast<std::vector<uint32_t>*>(data)->push_back(wb::drawing().entityOf(e)->id);
    EntRec* c = DLResize(DLClone(e), e->size + 1);
    c = DLResize(c, c->size + 300);
    DLApnd(nullptr, c);  // a new entity during the scan
    return 0;
}

TEST_F(DrawingTest, ScanOverASelectionThatClonesAndResizesVisitsEachOnce) {
    for (int i = 0; i < 50; ++i) {
        std::string name = "t";
        name += std::to_string(i);  // not "t" + ...: GCC 12 warns falsely there in Release
        EntRec* e = Apnd(Text(name));
        // Leaves out 1, 4, 7 and so on up to 49, so 33 of the 50 texts are selected, with gaps for
        // the scan to step over.
        if (i % 3 != 1) DLSelect(e);
    }
    std::vector<uint32_t> expected;
    for (wb::Entity* e : d().root().items)
        if (e->selected) expected.push_back(e->id);
    std::vector<uint32_t> seen;
    // 0x10000 limits the scan to selected entities. Neither the replacements nor the records
    // appended by the callback may be visited, or seen would hold more ids than expected.
    Command([&] { MarkUndo(); EXPECT_EQ(DLScan(nullptr, CloneAndGrow, 0x10000, &seen, 0), 0); });
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(wb::ctx().faults.empty());
}

// Passed to DLScan as its data pointer. names collects the visits in order; then is an optional
// hook whose result becomes the callback's result, and without it the scan runs on.
struct Visit {
    std::vector<std::string> names;
    std::function<int32_t(EntRec*)> then;
};

int32_t Record(DLLIST, EntRec* e, void* data, int32_t) {
    Visit* v = static_cast<Visit*>(data);
    v->names.push_back(e->type == ENT_TEXT ? TextAt(e) : e->type == ENT_GROUP ? "group" : "line");
    return v->then ? v->then(e) : 0;
}

TEST_F(DrawingTest, ScanSkipsWhatItDidNotSeeStartAndWhatWasErasedAhead) {
    Populate();
    Visit v;
    v.then = [&](EntRec* e) {
        if (e->type == ENT_TEXT && TextAt(e) == "Room 12") {
            DLErase(Live()[1]);            // B, ahead of the scan
            Apnd(Text("appended"));
            // With B erased, Live()[1] is C. Its clone came into being during the scan, so neither
            // C nor "D" is visited; of the records after "Room 12" only the group is left.
            EntRec* c = DLClone(Live()[1]);  // C's clone replaces C
            std::strcpy(TextOf(c), "D");
        }
        return 0;
    };
    DLScan(nullptr, Record, 0, &v, 0);
    EXPECT_EQ(v.names, (std::vector<std::string>{"Room 12", "group"}));
}

TEST_F(DrawingTest, ScanFlagsChooseWhatIsVisited) {
    Populate();
    EntRec* g = Live()[3];
    DLLIST sub = DLGetSubList(g);
    // A group within the group gives a second level, which tells a scan that descends from one
    // that stays on its own list.
    EntRec* nested = DLMakeSubList(Apnd(Group(), sub));
    Apnd(Text("deep"), DLGetSubList(nested));
    d().layers().push_back(wb::Layer{5, std::string("hidden"), true});
    EntRec* onHidden = Apnd(Text("on hidden"));
    // The entity lies on a hidden layer and is still expected in the unselected scans below:
    // hiding does not keep it from being visited.
    onHidden->layer = 5;
    DLSelect(Live()[1]);
    DLSelect(g);
    using V = std::vector<std::string>;
    const V all = {"Room 12", "B", "C", "group", "on hidden"};
    const V selected = {"B", "group"};
    // With 0x2000 the scan goes depth first: a group is named before its members, and the nested
    // group's "deep" comes before the next top-level record.
    const V deep = {"Room 12", "B", "C", "group", "line", "inner", "group", "deep", "on hidden"};
    const struct {
        uint32_t flags;
        V expected;
    } cases[] = {
        {0, all},           {0x80000, all},       {0x10000, selected}, {0x10200, selected},
        {0x11000, selected}, {0x51000, selected}, {0x50000, selected}, {0x2000, deep},
    };
    for (const auto& c : cases) {
        Visit v;
        DLScan(nullptr, Record, c.flags, &v, 0);
        EXPECT_EQ(v.names, c.expected) << std::hex << c.flags;
    }
    // Scanning a member list with no flags stays on that list, so the nested group is visited but
    // "deep" is not.
    Visit inSub;
    DLScan(sub, Record, 0, &inSub, 0);
    EXPECT_EQ(inSub.names, (V{"line", "inner", "group"}));
}

TEST_F(DrawingTest, ScanReturnsTheFirstNonZeroResult) {
    Populate();
    Visit v;
    // The group's 7 must come back from DLScan unchanged; it is the fourth record visited.
    v.then = [](EntRec* e) { return e->type == ENT_GROUP ? 7 : 0; };
    EXPECT_EQ(DLScan(nullptr, Record, 0, &v, 0), 7);
    EXPECT_EQ(v.names.size(), 4u);
    Visit none;
    EXPECT_EQ(DLScan(nullptr, Record, 0x2000, &none, 0), 0);
}

TEST_F(DrawingTest, StrictModeMovesOnResizeAndReportsStaleAddresses) {
    EntRec* t = Apnd(Text("abc"));
    // Kept aside because the bytes at the old address are overwritten once the resize has moved
    // the record.
    uint32_t size = t->size;
    EntRec* r = DLResize(t, size + 1);
    ASSERT_NE(r, t);
    EXPECT_EQ(r->size, size + 1);
    // Index size is the one byte the resize added, and it must be zero.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r)[size], 0);
    EXPECT_EQ(std::string(TextOf(r)), "abc");
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t)[4], 0xDD);  // poisoned, still readable
    EXPECT_EQ(DLClone(t), nullptr);
    ASSERT_EQ(wb::ctx().faults.size(), 1u);
    EXPECT_EQ(wb::ctx().faults[0], "DLClone: stale entity address");
    // Erasing through the old address changes nothing but the fault count: the moved record stays
    // live.
    DLErase(t);
    EXPECT_EQ(Live().size(), 1u);
    // The record claims a size of 4, too small even for its own header, so the append is refused.
    // This is the third fault, after the clone and the erase.
    uint8_t tiny[8] = {4, 0, 0, 0, ENT_LINE};
    EXPECT_EQ(DLApnd(nullptr, tiny), nullptr);
    EXPECT_EQ(wb::ctx().faults.size(), 3u);
}

TEST_F(DrawingTest, CurrentSettingsFillOnlyTheirBytes) {
    std::vector<uint8_t> r = Text("AB");
    // Fills the header from offset 5 up to the body at 0x1c with junk, sparing the size and type.
    // Fields that read properly afterwards were therefore written by GetCStuff.
    std::memset(r.data() + 5, 0xAA, 0x1c - 5);
    GetCStuff(r.data());
    EXPECT_EQ(RecSize(r.data()), 63u);
    EXPECT_EQ(RecType(r.data()), ENT_TEXT);
    const EntRec* h = reinterpret_cast<const EntRec*>(r.data());
    EXPECT_EQ(h->colour, 7);
    // The plus passes a copy of the value; EXPECT_EQ would otherwise bind a reference to the field
    // inside the record.
    EXPECT_EQ(+h->layer, 0);
    EXPECT_EQ(h->flag5, 0);
    d().header().height = 4;
    d().header().font = 3;
    // Takes the address of the text body, not of the record. Font and height come from the header,
    // while position and text stay as they were.
    GetTextSpecs(r.data() + 0x1c);
    const TextRec* t = reinterpret_cast<const TextRec*>(r.data());
    EXPECT_EQ(+t->body.font, 3);
    EXPECT_EQ(+t->body.height, 4.0f);
    EXPECT_EQ(+t->body.spacing, 150.0f);
    EXPECT_EQ(+t->body.x, 0.0f);
    EXPECT_EQ(std::string(TextOf(r.data())), "AB");
}

TEST_F(DrawingTest, HeaderExtentsFollowTheLiveEntities) {
    EXPECT_EQ(GetHeaderAdr()->extMaxX, 0.0f);
    Apnd(Line(-1, -2, 3, 4));
    EntRec* g = DLMakeSubList(Apnd(Group()));
    std::vector<uint8_t> c(sizeof(CircleRec), 0);
    CircleRec* cr = reinterpret_cast<CircleRec*>(c.data());
    cr->hdr.size = sizeof(CircleRec);
    cr->hdr.type = ENT_CIRCLE;
    cr->cx = 10;
    cr->cy = 0;
    cr->r = 2;
    EntRec* circle = Apnd(c, DLGetSubList(g));
    DrawingHeader* h = GetHeaderAdr();
    EXPECT_EQ(h->extMinX, -1.0f);
    EXPECT_EQ(h->extMinY, -2.0f);
    // The circle inside the group counts as well: centre 10 plus radius 2 gives 12, beyond the
    // line's 3.
    EXPECT_EQ(h->extMaxX, 12.0f);
    EXPECT_EQ(h->extMaxY, 4.0f);
    DLErase(circle);
    // The extents are brought up to date by the call, so it is made again after the erase.
    h = GetHeaderAdr();
    EXPECT_EQ(h->extMaxX, 3.0f);
}

TEST_F(DrawingTest, TransformsComposeInCallOrder) {
    CTMI2();
    CTMS2(2, 2);
    CTMR2(static_cast<float>(M_PI / 2));
    CTMT2(10, 0);
    std::vector<uint8_t> l = Line(1, 0, 1, 1);
    // Transforms the record in place. (1,0) scales to (2,0), turns to (0,2) and moves to (10,2);
    // (1,1) goes through (2,2) and (-2,2) to (8,2).
    ETran(l.data());
    const LineRec* lr = reinterpret_cast<const LineRec*>(l.data());
    EXPECT_NEAR(lr->x1, 10, 1e-5);
    EXPECT_NEAR(lr->y1, 2, 1e-5);
    EXPECT_NEAR(lr->x2, 8, 1e-5);
    EXPECT_NEAR(lr->y2, 2, 1e-5);

    // A mirror reverses an arc: a quarter from 0 becomes one from 90 to 180.
    std::vector<uint8_t> a(sizeof(ArcRec), 0);
    ArcRec* ar = reinterpret_cast<ArcRec*>(a.data());
    ar->hdr.size = sizeof(ArcRec);
    ar->hdr.type = ENT_ARC;
    ar->r = 1;
    ar->start = 0;
    ar->extent = static_cast<float>(M_PI / 2);
    CTMI2();
    // The negative x factor mirrors and the size of 3 scales the radius. Angle a becomes 180
    // degrees minus a, so the old end at 90 becomes the new start and the extent stays positive.
    CTMS2(-3, 3);
    ETran(a.data());
    EXPECT_NEAR(ar->r, 3, 1e-5);
    EXPECT_NEAR(ar->start, M_PI / 2, 1e-5);
    EXPECT_NEAR(ar->extent, M_PI / 2, 1e-6);
    // Leaves the identity behind, so that a later transform does not build on the mirror.
    CTMI2();
}

TEST_F(DrawingTest, PassedExtentsAndGeometryHelpers) {
    // Starts at ones so that the zeros expected from an empty pass must really have been written.
    float out[6] = {1, 1, 1, 1, 1, 1};
    BgnPExtents();
    EndPExtents(out);
    for (float f : out) EXPECT_EQ(f, 0.0f);
    std::vector<uint8_t> l1 = Line(0, 0, 1, 5), l2 = Line(-2, 1, 3, 2);
    BgnPExtents();
    EXCheck(l1.data());
    EXCheck(l2.data());
    EndPExtents(out);
    // The order is minimum x, y, z, then maximum x, y, z.
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{-2, 0, 0, 3, 5, 0}));

    EXPECT_NEAR(ANorm(static_cast<float>(-M_PI / 2)), 3 * M_PI / 2, 1e-6);
    // A full turn must wrap to below 2 pi, not stay equal to it.
    EXPECT_LT(ANorm(static_cast<float>(2 * M_PI)), static_cast<float>(2 * M_PI));
    EXPECT_NEAR(Angle(0, 0, 0, -1), 3 * M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(Dist2P(0, 0, 3, 4), 5);
    float p[2];
    // Two units from (1,1) at 90 degrees is (1,3).
    PConv(1, 1, 2, static_cast<float>(M_PI / 2), p);
    EXPECT_NEAR(p[0], 1, 1e-6);
    EXPECT_NEAR(p[1], 3, 1e-6);
    // b is about 0.0005 away from a and counts as the same point; c is about 0.01 away and does
    // not.
    const float a[2] = {1000, 0}, b[2] = {1000.0005f, 1e-7f}, c[2] = {1000.01f, 0};
    EXPECT_TRUE(FNSame2(a, b));
    EXPECT_FALSE(FNSame2(a, c));
}

TEST_F(DrawingTest, NewDrawingDefaults) {
    const DrawingHeader* h = GetHeaderAdr();
    EXPECT_EQ(h->decimals, 3);
    EXPECT_EQ(h->font, 1);
    EXPECT_EQ(h->height, 2.5f);
    EXPECT_EQ(h->spacing, 150.0f);
    const uint8_t* t = static_cast<const uint8_t*>(GetIBlk(FONT_TABLE_BLOCK));
    ASSERT_NE(t, nullptr);
    uint16_t next;
    std::memcpy(&next, t + FONT_TABLE_NEXT, 2);
    // Two entries are present, numbered 0 and 1, so the next free number is 2.
    EXPECT_EQ(next, 2);
    const FontEntry* f0 = reinterpret_cast<const FontEntry*>(t + FONT_TABLE_FIRST);
    const FontEntry* f1 = f0 + 1;
    EXPECT_EQ(f0->kind, FONT_KIND_STROKE);
    EXPECT_EQ(f1->kind, FONT_KIND_TRUETYPE);
    EXPECT_STREQ(f1->face, "Arial");
    EXPECT_EQ(+f1->height, 25);
    // A size of zero after the last entry ends the table. Those four bytes are the + 4 in the
    // total size checked next.
    EXPECT_EQ(RecSize(f1 + 1), 0u);
    EXPECT_EQ(RecSize(t), FONT_TABLE_FIRST + 2 * sizeof(FontEntry) + 4);
    EXPECT_STREQ(GetLayerName(0), "0");
    EXPECT_EQ(GetLayerName(9), nullptr);
    EXPECT_EQ(AskLayerHidden(0), 0);
}

}  // namespace
