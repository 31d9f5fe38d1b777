// The selection at every depth: the host's selected-only scan visits the
// selected entities of one list, but a text selected inside a group (as
// TFIND's OK leaves the texts it found) lies in the group's sub-list.
#include <cstdlib>

#include "commands.h"

namespace {

// Freed however the walk ends: a callback may open a dialog, and a host may
// unwind through it (the workbench stops a session that way).
struct SelectedEntities {
    EntRec** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    ~SelectedEntities() { std::free(items); }
};

// Returns 1 (which stops the scan) when there is no room for one more.
int32_t CALLBACK CollectSelected(DLLIST, EntRec* entity, void* data, int32_t) {
    SelectedEntities* s = static_cast<SelectedEntities*>(data);
    if (s->count == s->capacity) {
        const size_t grown = s->capacity ? s->capacity * 2 : 256;
        void* items = std::realloc(s->items, grown * sizeof(EntRec*));
        if (!items) return 1;
        s->items = static_cast<EntRec**>(items);
        s->capacity = grown;
    }
    s->items[s->count++] = entity;
    return 0;
}

struct TreeWalk {
    DLScanProc callback;
    void* data;
    uint32_t flags;
    const SelectedEntities* selected;  // null: the list's own entities were visited already
    size_t next;                       // the next selected entity the walk will meet
};

int32_t CALLBACK VisitInDrawingOrder(DLLIST list, EntRec* entity, void* data, int32_t) {
    TreeWalk* walk = static_cast<TreeWalk*>(data);
    // Taken first: the callback may clone a container, and its sub-list
    // goes with the clone.
    DLLIST sub = DLGetSubList(entity);
    const SelectedEntities* s = walk->selected;
    if (s && walk->next < s->count && s->items[walk->next] == entity) {
        ++walk->next;
        if (int32_t r = walk->callback(list, entity, walk->data, 0)) return r;
    }
    if (sub) return ScanSelectedTree(sub, walk->callback, walk->flags, walk->data);
    return 0;
}

}  // namespace

int32_t ScanSelectedTree(DLLIST list, DLScanProc callback, uint32_t flags, void* data) {
    SelectedEntities selected;
    // Both scans go through the list in its order, so the walk meets the
    // selected entities in the order they were collected.
    if (DLScan(list, CollectSelected, flags, &selected, 0) == 0) {
        TreeWalk walk = {callback, data, flags, &selected, 0};
        return DLScan(list, VisitInDrawingOrder, 0, &walk, 0);
    }
    // No room to remember the selection: every selected entity is still
    // visited, the list's own first and the containers' members after them.
    std::free(selected.items);
    selected.items = nullptr;
    if (int32_t r = DLScan(list, callback, flags, data, 0)) return r;
    TreeWalk walk = {callback, data, flags, nullptr, 0};
    return DLScan(list, VisitInDrawingOrder, 0, &walk, 0);
}
