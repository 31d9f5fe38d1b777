// The drawing database: records stored byte-exact in the host's format, lists
// and sub-lists, selection, data blocks, layers and undo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace wb {

struct List;

// One entity of a list. The record bytes live in their own allocation, so the
// address handed to the module stays put until the record is resized.
struct Entity {
    uint32_t id = 0;          // stable, shown to users, kept by a clone
    uint8_t* rec = nullptr;   // record bytes; size at +0
    uint64_t serial = 0;      // creation order; scans skip what they did not see start
    bool selected = false;
    bool erased = false;      // erased undoably, or replaced by a clone
    bool deleted = false;     // removed; the node is kept while undo may need it
    std::unique_ptr<List> sub;
    List* parent = nullptr;

    EntRec* hdr() const { return reinterpret_cast<EntRec*>(rec); }
    uint32_t size() const { return RecSize(rec); }
    uint8_t type() const { return RecType(rec); }
    bool live() const { return !erased && !deleted; }
};

struct List {
    std::vector<Entity*> items;  // drawing order; dead nodes are skipped
    Entity* owner = nullptr;     // the container, null for the drawing
};

struct Layer {
    int16_t number = 0;
    std::optional<std::string> name;
    bool hidden = false;
};

class Drawing {
public:
    Drawing();  // a new drawing: default header, layer 0, default font table
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    List& root();
    // The host's list handle: 0 is the drawing.
    List* list(void* handle);
    void* handle(List* list);

    // Record services. Each journals its change into the open undo step.
    Entity* append(List& list, const void* record);  // copies size bytes
    Entity* clone(Entity* e);                          // copy takes e's place, id, selection
    Entity* resize(Entity* e, uint32_t size);          // may move e->rec
    void erase(Entity* e);
    void unerase(Entity* e);
    void remove(Entity* e);                            // DLDelete
    void select(Entity* e, bool on);
    void clearSelection();
    List* makeSubList(Entity* e);

    // Address of a live record (the start of its bytes) to its entity; null
    // for anything else.
    Entity* entityOf(const void* address) const;
    Entity* byId(uint32_t id) const;
    uint32_t nextId() const;

    // The host's DLScan over one list.
    typedef int32_t (*ScanFn)(void* list, EntRec* entity, void* data, int32_t reserved);
    int32_t scan(List& list, ScanFn fn, uint32_t flags, void* data);

    // Undo. A command's changes before its first step belong to that step.
    void beginCommand();
    void endCommand();
    void markUndo();
    void markUndoAdd();
    void cancelUndo();
    bool undo();  // false when there is nothing to undo
    size_t undoDepth() const;

    // Header, current entity settings, blocks and layers.
    DrawingHeader& header();
    uint8_t* currentProps();  // 0x1c bytes; GetCStuff copies +0x05..+0x1b
    void* block(int number);  // null when absent
    void* resizeBlock(int number, uint32_t size);
    void setBlock(int number, const void* data, uint32_t size);
    std::vector<Layer>& layers();
    const Layer* layer(int number) const;
    void updateExtents();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wb
