// ASCII DXF in and out of the drawing database (docs/dxf.md has the mapping).
//
// The reader turns what the workbench models into host records and keeps
// everything else byte for byte in records of its own (DXF_OTHER), so a
// drawing read and written again loses nothing it cannot show. The records
// below are this workbench's own layouts for what DXF has and the host's
// record set leaves open; like the host records they hold no pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/drawing.h"

namespace wb {

constexpr int DXF_R12 = 12;      // AC1009
constexpr int DXF_R2000 = 2000;  // AC1015, the default
constexpr int DXF_AS_READ = 0;   // the kind the drawing was read in (R12, or R2000 and later); else R2000

// Reads an ASCII DXF file (R12, R2000 and later). On failure `error` names
// the line and what is wrong there, and `out` is left alone; oddities that
// do not stop the load (data after EOF, entities dropped) go to `warnings`.
bool ReadDxf(const std::string& path, std::unique_ptr<Drawing>& out,
             std::vector<std::string>& warnings, std::string& error);
// The same from the file's bytes; `name` starts every message. The drawing
// keeps the file (Drawing::source), so that a write gives back all that its
// records do not hold.
bool ReadDxfBytes(std::string_view bytes, const std::string& name, std::unique_ptr<Drawing>& out,
                  std::vector<std::string>& warnings, std::string& error);
// The same, taking the bytes instead of copying them.
bool ReadDxfOwned(std::string&& bytes, const std::string& name, std::unique_ptr<Drawing>& out,
                  std::vector<std::string>& warnings, std::string& error);

// Writes the drawing as DXF R2000 (version DXF_R2000) or R12 (DXF_R12),
// through a temporary file renamed over `path` on success. A drawing read
// from a DXF file of the same kind (R12, or R2000 and later) is written as
// that file: its version, code page, sections, tables, blocks, objects and
// unchanged entities as they came. What could not be written in that version
// (an entity kind R12 lacks, with the count) is named in `warnings`.
bool WriteDxf(const Drawing& drawing, const std::string& path, int version, std::string& error,
              std::vector<std::string>* warnings = nullptr);
// The same into `write`, called with the file's bytes in parts; false when
// a call of it failed.
bool WriteDxfTo(const Drawing& drawing, int version, const std::function<bool(std::string_view)>& write,
                std::vector<std::string>* warnings);
// The file's bytes.
std::string DxfBytes(const Drawing& drawing, int version, std::vector<std::string>* warnings);

// The ".dxf" drawing file format (LoadDrawingFile, SaveDrawingFile); done
// once at start-up by a static registration, callable again.
void RegisterDxfFormat();
// Warnings of the last DXF read, and of the last DXF write, through
// LoadDrawingFile and SaveDrawingFile.
const std::vector<std::string>& DxfLoadWarnings();
const std::vector<std::string>& DxfSaveWarnings();
// DXF_R12 for a name ending in ".r12.dxf", else DXF_AS_READ.
int DxfVersionForPath(const std::string& path);
// WriteDxf in the version the name asks for.
bool SaveDxfFile(const Drawing& drawing, const std::string& path, std::string& error);

// The colour (ACI 1..255) a layer has in the DXF layer table the drawing was
// read with; 7 when the drawing has none for it. Entities of colour 0 take it.
int DxfLayerColour(const Drawing& drawing, int16_t layer);

#pragma pack(push, 1)

// Insert, type 29 (ENT_INSERT): a placed block. The sub-list holds its
// attributes (type 30); the block's own geometry stays in its definition.
//   +0x1c  4    insertion point x        +0x20  4  insertion point y
//   +0x24  4    scale x                  +0x28  4  scale y
//   +0x2c  4    scale z                  +0x30  4  rotation, radians
//   +0x34  2    columns (1 for a single insert)
//   +0x36  2    rows (1 for a single insert)
//   +0x38  4    column spacing           +0x3c  4  row spacing
//   +0x40  ...  block name, NUL-terminated, the last field
struct InsertRec {
    EntRec hdr;
    float x, y;
    float scaleX, scaleY, scaleZ;
    float rotation;
    uint16_t columns, rows;
    float columnSpacing, rowSpacing;
    char name[1];
};
static_assert(offsetof(InsertRec, x) == 0x1c);
static_assert(offsetof(InsertRec, rotation) == 0x30);
static_assert(offsetof(InsertRec, columns) == 0x34);
static_assert(offsetof(InsertRec, columnSpacing) == 0x38);
static_assert(offsetof(InsertRec, name) == 0x40);
constexpr uint32_t INSERT_FIXED = 0x41;  // the record with an empty name

// Symbol definition, type 28 (ENT_SYMBOL), as DXF blocks need it: the host's
// 88 bytes, optionally followed by the block's base point and its full name
// (the host's name field holds 31 characters). A record of 88 bytes has base
// point (0, 0, 0) and the name at +0x38.
//   +0x58  12   base point x, y, z (floats)
//   +0x64  ...  full block name, NUL-terminated
constexpr uint32_t SYMBOL_SIZE = 88;
constexpr uint32_t SYMBOL_BASE = 0x58;
constexpr uint32_t SYMBOL_LONG_NAME = 0x64;

// An entity the workbench does not model, type 99 (DXF_OTHER): its DXF group
// pairs as text, written back as they came (handles and owners aside, which
// every write gives out anew). An entity with followers (POLYLINE and its
// VERTEXes, an INSERT that is kept whole) holds them too, up to SEQEND.
//   +0x1c  2    flags: DXF_OTHER_PAPER = on paper space
//   +0x1e  2    0
//   +0x20  ...  "code\nvalue\n" per pair, from "0\nNAME\n", NUL-terminated
constexpr uint8_t DXF_OTHER = 99;
constexpr uint16_t DXF_OTHER_PAPER = 1;
constexpr uint32_t DXF_OTHER_PAIRS = 0x20;

// A HATCH read as an MPOLY keeps its pattern: an MPOLY longer than 30 bytes
// holds, from +0x1e, two NUL-terminated pair texts (as in DXF_OTHER): the
// hatch's groups before its boundary paths and those after them. The
// boundaries themselves are the MPOLY's member paths.
constexpr uint32_t MPOLY_HATCH = 0x1e;

#pragma pack(pop)

// The drawing's data block of DXF tables and settings that the host's records
// have no place for, kept so a file read and written again keeps them:
// "code\nvalue\n" pairs, NUL-terminated, in records that start with a 0 pair:
//   0 HEADER      then the kept header variables, 9 $NAME and their values
//   0 LAYER       2 name, 62 colour, 6 linetype, 70 flags (of a layer by name)
//   0 LTYPE       a linetype record as read (not ByBlock, ByLayer, Continuous)
//   0 STYLE       -1 its font number, then the text style record as read
//   0 DIMSTYLE    a dimension style record as read
//   0 APPID       2 name
constexpr int DXF_TABLES_BLOCK = 4400;

}  // namespace wb
