// What the host's modal services wait for, for a live view of the workbench
// (the page of `scriva serve`). Defined in host_app.cpp, where the dialogs
// and boxes live; called on the engine's thread only.
#pragma once

#include <nlohmann/json.hpp>

namespace wb {

// The innermost modal thing that waits for an answer, or null:
// {"kind": "dialog", "template", "caption", "w", "h", "fontSize", "controls": [...]}
// with each control's id, kind, place and size in dialog units, caption,
// enabled, and its state (text and maxLen, on, lines and selected);
// {"kind": "text", "text", "maxLen", "multiline", "options"} for the text dialog;
// {"kind": "question", "text"} for the question box;
// {"kind": "save", "title", "defExt"} for the save-file dialog.
nlohmann::json ModalStateJson();

}  // namespace wb
