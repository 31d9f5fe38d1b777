// The drawing database: records stored byte-exact in the host's format, lists
// and sub-lists, selection, data blocks, layers and undo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/host/records.h"

namespace wb {

struct List;

// One entity of a list. The record bytes live in their own allocation, so the
// address handed to the module stays put until the record is resized.
struct Entity {
    uint32_t id = 0;          // stable, shown to users, kept by a clone
    bool selected = false;
    bool erased = false;      // erased undoably, or replaced by a clone
    bool deleted = false;     // removed; the node is kept while undo may need it
    uint32_t slot = 0;        // index in parent->items this entity holds or held
    uint32_t capacity = 0;    // bytes allocated at rec (the +0 field may be edited)
    uint8_t* rec = nullptr;   // record bytes; size at +0; null once released
    uint64_t serial = 0;      // creation order; scans skip what they did not see start
    std::unique_ptr<List> sub;
    List* parent = nullptr;

    EntRec* hdr() const { return reinterpret_cast<EntRec*>(rec); }
    uint32_t size() const { return RecSize(rec); }
    uint8_t type() const { return RecType(rec); }
    bool live() const { return !erased && !deleted; }
};

struct List {
    // Drawing order; dead nodes are skipped. A slot keeps its index for the
    // drawing's life (a clone takes its original's slot), so lists are never
    // compacted and scans may run while callbacks change them.
    std::vector<Entity*> items;
    Entity* owner = nullptr;     // the container, null for the drawing
};

struct Layer {
    int16_t number = 0;
    std::optional<std::string> name;
    bool hidden = false;
};

// What the file a drawing was read from holds beyond the records, kept by the
// format that read it so that a write can give it back. Set once, after the
// read; never changed, so undo has nothing to do with it.
struct KeptFile {
    virtual ~KeptFile() = default;
};

class Drawing {
public:
    Drawing();  // a new drawing: default header, layer 0, default font table
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    List& root();
    const List& root() const;
    // The host's list handle: 0 is the drawing.
    List* list(void* handle);  // null for a handle that is no list of this drawing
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
    // Any entity whose record still starts at that address: live, erased or
    // deleted but kept for undo.
    Entity* find(const void* address) const;
    Entity* byId(uint32_t id) const;  // the live one
    uint32_t nextId() const;
    void reserveIds(uint32_t next);  // ids below next are taken (files bring their ids)

    // The host's DLScan over one list (flags in docs/scan-flags.md).
    static constexpr uint32_t SCAN_SELECTED = 0x10000;
    static constexpr uint32_t SCAN_MEMBERS = 0x2000;
    typedef int32_t (*ScanFn)(void* list, EntRec* entity, void* data, int32_t reserved);
    int32_t scan(List& list, ScanFn fn, uint32_t flags, void* data);

    // Undo. A command's changes before its first step belong to that step.
    // The command's first step also gives back the header, the current
    // properties and the data blocks as the command found them; a step of
    // the command that changed nothing is dropped when the command ends.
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
    void removeBlock(int number);
    const DrawingHeader& header() const;
    const uint8_t* currentProps() const;
    const void* block(int number) const;
    uint32_t blockSize(int number) const;  // 0 when absent
    std::vector<int> blockNumbers() const;
    std::vector<Layer>& layers();
    const std::vector<Layer>& layers() const;
    const Layer* layer(int number) const;
    void updateExtents();          // now
    void extentsChanged();         // recomputed when next asked for
    // Recomputes them if anything changed since; callable on a const drawing,
    // as the extents are derived from the records.
    void refreshExtents() const;
    bool changed() const;          // anything changed since the last clearChanged
    void setChanged();
    void clearChanged();
    void setSource(std::unique_ptr<const KeptFile> source);
    const KeptFile* source() const;  // null for a drawing no file format kept anything of

    // Bounding box of a live entity, containers by their members; false when
    // it has none.
    bool bounds(const Entity* e, float box[4]) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Bounding box (xmin, ymin, xmax, ymax) of one record by its own geometry
// (containers have none); false when the type has no geometry.
bool RecordBounds(const void* record, float box[4]);

// Records smaller than the common header are refused; larger than this too.
constexpr uint32_t MAX_RECORD_SIZE = 64u << 20;

// How deep containers may nest (a group in a group ... counts one level per
// sub-list). Drawing files refuse a deeper drawing, so that nothing that
// walks the lists by recursion meets one.
constexpr size_t MAX_NESTING = 1000;

}  // namespace wb
