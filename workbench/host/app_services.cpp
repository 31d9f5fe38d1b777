// The host's application services: dialogs from the module's templates, the
// text dialog, message and question boxes, the save-file dialog, the status
// line, help, registry values, scripts, the menu, key state and the screen
// calls. The modal ones read their answers from the session when they are
// called (Engine::nextAnswer).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "base/codepage.h"
#include "database/context.h"
#include "engine.h"
#include "formst.h"
#include "modal_state.h"
#include "module/host/services.h"
#include "platform/ui.h"

using wb::DialogControl;

// A dialog defined with DefDlg: its template, its controls' bindings and
// state, and whether it is running.
struct HostDlg__ {
    // A control's state lives here, apart from the module's own variables: text, on and selected
    // change as the session answers, and the module's memory is written when StoreToVariables
    // runs. Pointers to elements of the controls vector are passed around freely, which holds
    // because DefDlg fills the vector once and nothing resizes it later.
    struct Control {
        // Not owned: it points into the module's template, so that template must outlive the
        // dialog.
        const DialogControl* t = nullptr;
        std::string caption;
        bool enabled = true;
        // Says which of the fields below are in use. None means no variable is attached, so
        // loading and storing skip the control and it keeps just its shown state.
        enum Bind { None, Edit, Check, Radio, List, Button } bind = None;
        // Module memory. StoreToVariables writes up to maxLen characters and then a zero, so the
        // buffer needs maxLen + 1 bytes and must stay valid until the dialog has closed.
        char* buffer = nullptr;
        int32_t maxLen = 0;
        int32_t* var = nullptr;
        // For a check box or radio button, the number that the variable holds while the button is
        // on.
        int32_t value = 0;
        DlgProc onPress = nullptr;
        // state shown
        std::string text;
        bool on = false;
        std::vector<std::string> lines;
        // Index into lines, counted from 0; -1 means no line is selected.
        int32_t selected = -1;
        HWND hwnd = nullptr;
    };
    const wb::DialogTemplate* tpl = nullptr;
    DlgProc onOpen = nullptr;
    std::vector<Control> controls;
    // True from the moment XPDlog starts the dialog until it returns. It blocks a second run of
    // the same dialog and its release by RelDlg.
    bool open = false;
    HWND hwnd = nullptr;
    int serial = 0;
};

namespace wb {

namespace {

using Control = HostDlg__::Control;

// live owns the dialogs; open and lastDefined are plain pointers into it. Whoever removes an entry
// from live must therefore clear the other two as well, as RelDlg and ResetHostDialogs do.
struct Dialogs {
    std::map<HostDlg__*, std::unique_ptr<HostDlg__>> live;
    std::vector<HostDlg__*> open;  // innermost last
    HostDlg__* lastDefined = nullptr;
    int serial = 0;
    std::vector<std::pair<int32_t, std::string>> help;  // SetHelpContext stack
};

// A function static, so the dialog state is built on first use and is shared by the service calls
// of the whole process rather than held per engine.
Dialogs& D() {
    static Dialogs d;
    return d;
}

// The box that waits for its answer, for a live view (serve_modal.h).
struct BoxWait {
    // Also the flag for the whole record: ModalStateJson ignores the other fields when it is null.
    const char* kind = nullptr;  // "text", "question", "save"; null: none
    std::string text;            // question text, save title (UTF-8)
    // Points at the module's own text buffer, not at a copy, so it may be read only while TEdit is
    // running.
    const char* editText = nullptr;
    int32_t maxLen = 0;
    int32_t options = 0;
    std::string defExt;
};

// One record is enough because BoxScope saves the outer box when another opens inside it.
BoxWait& Box() {
    static BoxWait b;
    return b;
}

// Announces a box for as long as the scope lasts. The former record is put back on every way out,
// so after a nested box closes the outer one is described again, and after the outermost one kind
// is null.
struct BoxScope {
    BoxWait saved;
    explicit BoxScope(BoxWait now) : saved(Box()) { Box() = std::move(now); }
    ~BoxScope() { Box() = std::move(saved); }
};

// For services that make no sense without a session. It reports a fault and may return null, so
// callers test the result. Services that should be silent outside a session, such as the screen
// calls, use CurrentEngine directly.
Engine* Need(const char* service) {
    Engine* e = CurrentEngine();
    if (!e) Fault(service, "called while no session runs");
    return e;
}

// The cast to unsigned char matters: Windows-1252 letters above 0x7F can be negative as char, and
// std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The dialog that control services without a dialog argument address: the
// innermost open one, else the one defined last.
HostDlg__* Target(const char* service) {
    // An open dialog wins over a newer definition, so a callback that defines a second dialog
    // still addresses the running one until the second is run. The lookup in live guards the
    // fallback against a pointer to a dialog that no longer exists.
    Dialogs& d = D();
    if (!d.open.empty()) return d.open.back();
    if (d.lastDefined && d.live.count(d.lastDefined)) return d.lastDefined;
    Fault(service, "no dialog is defined");
    return nullptr;
}

// The handle is a raw pointer supplied by the module, so it is looked up in live before anything
// dereferences it.
HostDlg__* Known(const char* service, HDLG dlg) {
    if (dlg && D().live.count(dlg)) return dlg;
    Fault(service, "unknown dialog handle");
    return nullptr;
}

// Returns the first match in template order. With duplicate ids, such as several labels with id
// -1, the later ones cannot be reached this way.
Control* ControlById(const char* service, HostDlg__* dlg, int32_t id) {
    for (Control& c : dlg->controls)
        if (c.t->id == id) return &c;
    Fault(service, "dialog " + dlg->tpl->name + " has no control " + std::to_string(id));
    return nullptr;
}

bool IsButton(const Control& c) { return c.t->kind == DialogControl::Button || c.t->kind == DialogControl::DefButton; }

// Controls show their variables: when the dialog opens, after its opening
// callback, and on UpdCtlA.
void LoadFromVariables(HostDlg__* dlg) {
    for (Control& c : dlg->controls) {
        switch (c.bind) {
            case Control::Edit:
                // strnlen bounds the read, so a buffer without a terminator within maxLen bytes
                // gives maxLen characters. The outer max turns a negative length into 0 before the
                // cast to size_t would make it huge.
                c.text.assign(c.buffer, strnlen(c.buffer, static_cast<size_t>(std::max(c.maxLen, 0))));
                break;
            case Control::Check:
            case Control::Radio:
                // Radio buttons that share a variable each have their own value. With values 1, 2
                // and 3 and the variable at 2, the second is on and the others are off; with the
                // variable at 7, none is on.
                c.on = *c.var == c.value;
                break;
            case Control::List:
                // A list may be bound without a variable. Each load then drops its selection back
                // to -1, while its lines stay as they are.
                c.selected = c.var ? *c.var : -1;
                break;
            default:
                break;
        }
    }
}

// When a button is pressed the controls' values go into their variables.
void StoreToVariables(HostDlg__* dlg) {
    for (Control& c : dlg->controls) {
        switch (c.bind) {
            case Control::Edit: {
                // Clips to maxLen so that the terminator below lands at buffer[maxLen] at the
                // latest.
                size_t n = std::min(c.text.size(), static_cast<size_t>(std::max(c.maxLen, 0)));
                std::memcpy(c.buffer, c.text.data(), n);
                c.buffer[n] = 0;
                break;
            }
            // An unchecked box stores 0 whatever its value is: with value 4, on stores 4 and off
            // stores 0.
            case Control::Check:
                *c.var = c.on ? c.value : 0;
                break;
            case Control::Radio:
                // A button that is off must not write, or it would overwrite the value stored by
                // the one of its group that is on.
                if (c.on) *c.var = c.value;
                break;
            case Control::List:
                if (c.var) *c.var = c.selected;
                break;
            default:
                break;
        }
    }
}

// Keeps a text on one transcript line and its end recognisable: a line feed, a quote and a
// backslash are written as two characters each.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

// Builds one transcript line from id, state, caption and a note when disabled. A check box with id
// 5 and caption Grid that is on reads: 5 check on "Grid". Text is held in Windows-1252 and
// converted to UTF-8 here.
std::string Describe(const Control& c) {
    std::string label = c.caption.empty() ? "" : " " + Quoted(Cp1252ToUtf8(c.caption));
    std::string state;
    switch (c.t->kind) {
        case DialogControl::Edit: state = " edit " + Quoted(Cp1252ToUtf8(c.text)); break;
        case DialogControl::CheckBox: state = std::string(" check ") + (c.on ? "on" : "off"); break;
        case DialogControl::RadioButton: state = std::string(" radio ") + (c.on ? "on" : "off"); break;
        case DialogControl::ListBox:
            state = " list of " + std::to_string(c.lines.size()) + ", selected " + std::to_string(c.selected);
            break;
        case DialogControl::Button: state = " button"; break;
        case DialogControl::DefButton: state = " default button"; break;
        case DialogControl::Static: state = " label"; break;
        case DialogControl::GroupBox: state = " group"; break;
    }
    return std::to_string(c.t->id) + state + label + (c.enabled ? "" : " (disabled)");
}

// Finds the control a session statement names: an id, or a caption.
Control* FindControl(Engine& e, const Statement& st, HostDlg__* dlg, const Arg& name) {
    // An unquoted word that is a number throughout is taken as an id and never falls back to
    // captions. So press 2 means id 2, while press "2" looks for a button with the caption 2.
    long long id = 0;
    char* end = nullptr;
    if (!name.quoted) id = std::strtoll(name.text.c_str(), &end, 10);
    if (!name.quoted && end && *end == 0 && !name.text.empty()) {
        for (Control& c : dlg->controls)
            if (c.t->id == id && id != -1) return &c;
        e.fail(st, "dialog " + dlg->tpl->name + " has no control " + name.text);
        return nullptr;
    }
    // Captions are compared exactly first; case is ignored only when that finds nothing. With
    // captions OK and ok, the statement ok therefore picks the second and Ok is refused as
    // ambiguous.
    std::vector<Control*> found;
    for (Control& c : dlg->controls)
        if (c.caption == name.bytes) found.push_back(&c);
    if (found.empty())
        for (Control& c : dlg->controls)
            if (Lower(c.caption) == Lower(name.bytes) && !c.caption.empty()) found.push_back(&c);
    if (found.size() == 1) return found[0];
    e.fail(st, found.empty() ? "dialog " + dlg->tpl->name + " has no control \"" + name.text + "\""
                             : "\"" + name.text + "\" names several controls of " + dlg->tpl->name + "; use the id");
    return nullptr;
}

// c must be an element of dlg->controls, since its index is taken from the pointer difference.
void TurnOnRadio(HostDlg__* dlg, Control& c) {
    // Radio buttons bound to one variable form a group; unbound ones follow
    // the template's groups.
    size_t at = static_cast<size_t>(&c - dlg->controls.data());
    // Widens the range to the left up to the control that carries the group mark, and to the right
    // up to just before the next mark. With marks at 2 and 5 and the button at 3, the range is 2
    // to 4. Without any mark it is the whole dialog.
    size_t first = at, last = at;
    while (first > 0 && !dlg->controls[first].t->group) --first;
    while (last + 1 < dlg->controls.size() && !dlg->controls[last + 1].t->group) ++last;
    for (size_t i = 0; i < dlg->controls.size(); ++i) {
        Control& o = dlg->controls[i];
        if (o.t->kind != DialogControl::RadioButton) continue;
        // A bound button switches off those with the same variable, wherever they stand in the
        // template; an unbound one goes by the range found above. Other control kinds inside the
        // range were skipped already.
        bool same = c.var ? o.var == c.var : (i >= first && i <= last);
        if (same) o.on = false;
    }
    c.on = true;
}

// Changes the shown state only. The module sees the new value when a button press stores it, so
// leaving with esc discards it. On a refusal it returns false with the control unchanged, and the
// dialog goes on waiting.
bool SetControl(Engine& e, const Statement& st, HostDlg__* dlg) {
    if (st.args.size() < 2) {
        e.refuse(st, "set CONTROL VALUE");
        return false;
    }
    Control* c = FindControl(e, st, dlg, st.args[0]);
    if (!c) return false;
    if (!c->enabled) {
        e.fail(st, "control " + std::to_string(c->t->id) + " is disabled");
        return false;
    }
    std::string value = st.joined(1);
    std::string v = Lower(value);
    switch (c->t->kind) {
        case DialogControl::Edit: {
            std::string bytes;
            // The arguments are joined with one space, so set 101 two words gives the text "two
            // words". Each must be expressible in Windows-1252, the code page of the module's
            // texts.
            for (size_t i = 1; i < st.args.size(); ++i) {
                if (!st.args[i].bad.empty()) {
                    e.fail(st, "\"" + st.args[i].bad + "\" has no Windows-1252 code");
                    return false;
                }
                if (i > 1) bytes += ' ';
                bytes += st.args[i].bytes;
            }
            // A bound edit box takes what its buffer holds; an unbound one takes 255.
            // ModalStateJson reports the same limit, so the two must change together.
            size_t limit = c->bind == Control::Edit ? static_cast<size_t>(std::max(c->maxLen, 0)) : 255;
            if (bytes.size() > limit) {
                e.fail(st, "the text has " + std::to_string(bytes.size()) + " characters; edit box " +
                               std::to_string(c->t->id) + " takes at most " + std::to_string(limit));
                return false;
            }
            c->text = bytes;
            break;
        }
        case DialogControl::CheckBox:
            if (v == "on" || v == "1" || v == "yes") c->on = true;
            else if (v == "off" || v == "0" || v == "no") c->on = false;
            else {
                e.refuse(st, "set CHECKBOX on|off");
                return false;
            }
            break;
        case DialogControl::RadioButton:
            // Switching off directly is refused, because that could leave a group with no button
            // on.
            if (v != "on" && v != "1" && v != "yes") {
                e.refuse(st, "set RADIO on (a radio button goes off when another of its group goes on)");
                return false;
            }
            TurnOnRadio(dlg, *c);
            break;
        case DialogControl::ListBox: {
            char* end = nullptr;
            // The whole value must be a number from -1 to the last index: a list of 3 lines
            // accepts -1, 0, 1 and 2. The test for an empty value is needed because strtol gives 0
            // for it with nothing left over.
            long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < -1 || n >= static_cast<long>(c->lines.size())) {
                e.fail(st, "list " + std::to_string(c->t->id) + " has " + std::to_string(c->lines.size()) +
                               " lines; give an index from 0 (or -1 for none)");
                return false;
            }
            c->selected = static_cast<int32_t>(n);
            break;
        }
        default:
            e.fail(st, "control " + std::to_string(c->t->id) + " cannot be set" + (IsButton(*c) ? "; press it" : ""));
            return false;
    }
    e.transcript.dialogLine("set " + Describe(*c));
    return true;
}

// Presses a button. Returns the dialog's result when it closes, 0 when it
// stays open.
int32_t Press(Engine& e, HostDlg__* dlg, Control& c) {
    e.transcript.dialogLine("press " + std::to_string(c.t->id) + (c.caption.empty() ? "" : " " + Quoted(Cp1252ToUtf8(c.caption))));
    // With a callback, the callback alone decides, even for ids 1 and 2. The values are stored
    // first so that it can read them. A result of 2 closes the dialog with the button's id as its
    // result; any other keeps it open.
    if (c.onPress) {
        StoreToVariables(dlg);
        DlgProc proc = c.onPress;
        int32_t r = e.callModule("dialog button callback", [&] { return proc(); });
        e.reportFaults();
        return r == 2 ? c.t->id : 0;
    }
    // Without a callback, ids 1 and 2 act as the usual OK and Cancel of Windows: 1 stores the
    // values and closes, 2 closes and leaves the variables alone.
    if (c.t->id == 1) {
        StoreToVariables(dlg);
        return 1;
    }
    if (c.t->id == 2) return 2;
    e.transcript.dialogLine("(the button does nothing)");
    return 0;
}

// Consumes session statements until one closes the dialog. A refused or failed statement is
// reported and the loop continues, so a mistake in the session does not close the dialog.
int32_t RunDialog(Engine& e, HostDlg__* dlg) {
    for (;;) {
        const Statement* st = e.nextAnswer();
        if (!st) return 2;  // the session ended: cancelled as Escape would
        if (st->word == "esc") return 2;
        if (st->word == "set") {
            SetControl(e, *st, dlg);
            continue;
        }
        Control* c = nullptr;
        if (st->word == "press") {
            if (st->args.size() != 1) {
                e.refuse(*st, "press CONTROL");
                continue;
            }
            c = FindControl(e, *st, dlg, st->args[0]);
            if (!c) continue;
        } else if (st->word == "enter") {
            // Acts as a press on the default button, including the test below for a disabled one.
            // If a template has several default buttons, the last one is taken.
            for (Control& o : dlg->controls)
                if (o.t->kind == DialogControl::DefButton) c = &o;
            if (!c) {
                e.fail(*st, "dialog " + dlg->tpl->name + " has no default button");
                continue;
            }
        } else {
            e.refuse(*st, "an answer to the dialog \"" + dlg->tpl->caption + "\" (set CONTROL VALUE, press CONTROL, enter, esc)");
            continue;
        }
        if (!IsButton(*c)) {
            e.fail(*st, "control " + std::to_string(c->t->id) + " is not a button");
            continue;
        }
        if (!c->enabled) {
            e.fail(*st, "button " + std::to_string(c->t->id) + " is disabled");
            continue;
        }
        if (int32_t result = Press(e, dlg, *c)) return result;
    }
}

// Counts nested modal calls, so that a text dialog opened from a dialog's callback raises the
// depth to 2 and closing it returns to 1 rather than 0.
struct ModalScope {
    Engine& e;
    explicit ModalScope(Engine& engine) : e(engine) { ++e.modalDepth; }
    ~ModalScope() { --e.modalDepth; }
};

// The dot must come after the last separator of either kind: plans.old/house has no extension,
// plans/house.dat has one.
bool HasExtension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Does nothing without a session. The cheap count comes first, so the entity is not looked up when
// details are not recorded.
void ScreenCall(Transcript::Screen call, const void* entity) {
    Engine* e = CurrentEngine();
    if (!e) return;
    if (!e->transcript.screenDetail()) {
        e->transcript.countScreen(call);  // nobody reads more than the counts
        return;
    }
    // Three cases: a record that belongs to the drawing is reported with its id; another record
    // has no id and its type is read from the record itself; a null pointer is reported with type
    // -1.
    if (Entity* ent = entity ? drawing().entityOf(entity) : nullptr)
        e->transcript.screenEntity(call, &ent->id, ent->type());
    else if (entity)
        e->transcript.screenEntity(call, nullptr, RecType(entity));  // a module record, not in the drawing
    else
        e->transcript.screenEntity(call, nullptr, -1);
}

}  // namespace

}  // namespace wb

using namespace wb;

extern "C" {

// --- dialogs --------------------------------------------------------------

HDLG DefDlg(const char* templateName, int32_t, int32_t, DlgProc onOpen, int32_t, int32_t) {
    // The four unnamed parameters are ignored. The handle returned is the address of the object
    // owned by live, and it stays valid until RelDlg or ResetHostDialogs.
    Engine* e = Need("DefDlg");
    if (!e) return nullptr;
    const DialogTemplate* tpl = templateName ? e->module.dialogTemplate(templateName) : nullptr;
    if (!tpl) {
        Fault("DefDlg", std::string("the module has no dialog template ") + (templateName ? templateName : "(null)"));
        return nullptr;
    }
    Dialogs& d = D();
    auto dlg = std::make_unique<HostDlg__>();
    dlg->tpl = tpl;
    dlg->onOpen = onOpen;
    // Serials start at 1 and keep counting across runs, since ResetHostDialogs leaves the counter
    // alone.
    dlg->serial = ++d.serial;
    dlg->hwnd = ui::DialogWindow(dlg->serial);
    for (size_t i = 0; i < tpl->controls.size(); ++i) {
        Control c;
        c.t = &tpl->controls[i];
        c.caption = tpl->controls[i].text;
        // A made-up handle, composed so that GetDlgItem and SetWindowTextA can match it. For
        // serial 2 and the fourth control it is 0x40000 + 0x2000 + 4 = 0x42004. The serial wraps
        // at 0x100, so handles repeat between dialogs whose serials are 256 apart.
        c.hwnd = reinterpret_cast<HWND>(0x40000 + 0x1000 * static_cast<uintptr_t>(dlg->serial % 0x100) + i + 1);
        dlg->controls.push_back(std::move(c));
    }
    // The raw pointer is taken before the move, because dlg is null afterwards.
    HostDlg__* raw = dlg.get();
    d.live[raw] = std::move(dlg);
    d.lastDefined = raw;
    return raw;
}

// Common check of the binding services: the handle is known, the id exists and the control is of a
// kind the service can bind. Null means the fault is already reported, so callers simply return.
static Control* Bindable(const char* service, HDLG dlg, int32_t id, std::initializer_list<DialogControl::Kind> kinds) {
    HostDlg__* h = Known(service, dlg);
    if (!h) return nullptr;
    Control* c = ControlById(service, h, id);
    if (!c) return nullptr;
    if (std::find(kinds.begin(), kinds.end(), c->t->kind) == kinds.end()) {
        Fault(service, "control " + std::to_string(id) + " of " + h->tpl->name + " is of another kind");
        return nullptr;
    }
    return c;
}

void EDCTL(HDLG dlg, int32_t id, int32_t, int32_t, int32_t maxLen, char* buffer, int32_t) {
    Control* c = Bindable("EDCTL", dlg, id, {DialogControl::Edit});
    if (!c) return;
    // Rejected here because loading and storing use the buffer without testing it again.
    if (!buffer || maxLen < 0) {
        Fault("EDCTL", "edit box " + std::to_string(id) + " bound without a buffer");
        return;
    }
    c->bind = Control::Edit;
    c->buffer = buffer;
    c->maxLen = maxLen;
}

void CHKCTL(HDLG dlg, int32_t id, int32_t, int32_t, int32_t* var, int32_t value, int32_t) {
    Control* c = Bindable("CHKCTL", dlg, id, {DialogControl::CheckBox});
    // A null variable leaves the control unbound, which keeps the unchecked dereferences in
    // LoadFromVariables and StoreToVariables valid.
    if (!c || !var) return;
    c->bind = Control::Check;
    c->var = var;
    c->value = value;
}

void RBCTL(HDLG dlg, int32_t id, int32_t, int32_t, int32_t* var, int32_t value, int32_t) {
    Control* c = Bindable("RBCTL", dlg, id, {DialogControl::RadioButton});
    // As for check boxes, a null variable means no binding. Such a button then follows the
    // template's groups in TurnOnRadio.
    if (!c || !var) return;
    c->bind = Control::Radio;
    c->var = var;
    c->value = value;
}

void LSTCTL(HDLG dlg, int32_t id, int32_t, int32_t, int32_t* selection, const char* text, int32_t, int32_t) {
    Control* c = Bindable("LSTCTL", dlg, id, {DialogControl::ListBox});
    if (!c) return;
    c->bind = Control::List;
    // Null is allowed here, unlike for check boxes and radio buttons; load and store test for it.
    c->var = selection;
    // Binding again starts the list afresh, so LSTCTL has to come before the AddLstStr calls that
    // fill it.
    c->lines.clear();
    if (text && *text) c->lines.push_back(text);
}

void BTNCTL(HDLG dlg, int32_t id, int32_t, int32_t, DlgProc onPress, int32_t) {
    Control* c = Bindable("BTNCTL", dlg, id, {DialogControl::Button, DialogControl::DefButton});
    if (!c) return;
    c->bind = Control::Button;
    // May be null; Press then falls back to the built-in meaning of ids 1 and 2.
    c->onPress = onPress;
}

void AddLstStr(int32_t id, const char* text) {
    // No handle is passed, so the line goes to the innermost open dialog or, before any runs, to
    // the one defined last. A module can thus fill a list either after defining the dialog or in
    // its opening callback.
    HostDlg__* dlg = Target("AddLstStr");
    if (!dlg) return;
    Control* c = ControlById("AddLstStr", dlg, id);
    if (!c || c->t->kind != DialogControl::ListBox) {
        if (c) Fault("AddLstStr", "control " + std::to_string(id) + " is not a list box");
        return;
    }
    c->lines.push_back(text ? text : "");
    if (Engine* e = CurrentEngine()) e->transcript.list(id, Shown(text));
}

// Only the flag changes. It takes effect when the session answers: SetControl refuses a disabled
// control and RunDialog a disabled button.
static void Enable(const char* service, int32_t id, bool on) {
    HostDlg__* dlg = Target(service);
    if (!dlg) return;
    if (Control* c = ControlById(service, dlg, id)) c->enabled = on;
}

void EnAbCtl(int32_t id) { Enable("EnAbCtl", id, true); }
void DsAbCtl(int32_t id) { Enable("DsAbCtl", id, false); }

void UpdCtlA(void) {
    // Reloads every bound control, so values that the session has set but no button press has
    // stored yet are replaced by the variables' contents.
    if (HostDlg__* dlg = Target("UpdCtlA")) LoadFromVariables(dlg);
}

HWND GetDlgWin(void) {
    HostDlg__* dlg = Target("GetDlgWin");
    return dlg ? dlg->hwnd : nullptr;
}

int32_t XPDlog(HDLG handle, HINSTANCE resources, int32_t) {
    Engine* e = Need("XPDlog");
    HostDlg__* dlg = Known("XPDlog", handle);
    // A dialog that cannot run reports 2, the same result as a cancelled one, so the caller takes
    // its cancel path.
    if (!e || !dlg) return 2;
    if (dlg->open) {
        // A callback can get here with the handle of its own dialog. Running it twice would let
        // two loops share one set of control states.
        Fault("XPDlog", "dialog " + dlg->tpl->name + " is already running");
        return 2;
    }
    if (resources != e->module.instance())
        Fault("XPDlog", "the resource module is not the module's instance handle");
    Dialogs& d = D();
    // Declared before the Close guard, so it is undone last: the dialog leaves the open list and
    // the focus moves back while the depth still counts it.
    ModalScope modal(*e);
    dlg->open = true;
    // Must happen before the opening callback runs, so that the services it calls without a handle
    // find this dialog through Target.
    d.open.push_back(dlg);
    struct Close {
        Dialogs& d;
        HostDlg__* dlg;
        ~Close() {
            dlg->open = false;
            // Erased before the focus is set, so open.back() is the enclosing dialog; with none
            // left, the focus goes to the main window.
            d.open.erase(std::remove(d.open.begin(), d.open.end(), dlg), d.open.end());
            ui::SetFocusNow(d.open.empty() ? ui::MainWindow() : d.open.back()->hwnd);
        }
    } close{d, dlg};
    ui::SetFocusNow(dlg->hwnd);
    e->transcript.dialogOpened(dlg->tpl->name, Shown(dlg->tpl->caption.c_str()));
    // Loaded before the callback so that the controls already show the preset variables, and again
    // after it to pick up what the callback wrote there. List lines added by the callback survive,
    // since loading touches just the selection.
    LoadFromVariables(dlg);
    if (dlg->onOpen) {
        DlgProc proc = dlg->onOpen;
        e->callModule("dialog opening callback", [&] { return proc(); });
        e->reportFaults();
    }
    LoadFromVariables(dlg);
    // The listing serves someone who reads along. Controls with id -1 are left out, as no
    // statement can address them by id.
    if (e->verbose || e->session.interactive())
        for (const Control& c : dlg->controls)
            if (c.t->id != -1) e->transcript.dialogLine(Describe(c));
    int32_t result = RunDialog(*e, dlg);
    e->transcript.dialogClosed(dlg->tpl->name, result);
    return result;
}

void RelDlg(HDLG handle) {
    HostDlg__* dlg = Known("RelDlg", handle);
    if (!dlg) return;
    // Refused while it runs, because XPDlog, RunDialog and Press still hold pointers into the
    // object; a button callback could otherwise free it under them.
    if (dlg->open) {
        Fault("RelDlg", "dialog " + dlg->tpl->name + " is still running");
        return;
    }
    Dialogs& d = D();
    // Cleared before the object goes, so Target does not fall back to a freed dialog.
    if (d.lastDefined == dlg) d.lastDefined = nullptr;
    d.live.erase(dlg);
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    // Carries the Win32 signature but searches the live dialogs, open or not, and returns the
    // handle that DefDlg made up for the control.
    for (auto& [raw, dlg] : D().live) {
        if (dlg->hwnd != hDlg) continue;
        for (Control& c : dlg->controls)
            if (c.t->id == nIDDlgItem) return c.hwnd;
        Fault("GetDlgItem", "dialog " + dlg->tpl->name + " has no control " + std::to_string(nIDDlgItem));
        return nullptr;
    }
    Fault("GetDlgItem", "not a dialog window");
    return nullptr;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    for (auto& [raw, dlg] : D().live)
        for (Control& c : dlg->controls)
            if (c.hwnd == hWnd) {
                // FindControl compares with this caption, so after a change session statements
                // must use the new one, or the id.
                c.caption = lpString ? lpString : "";
                return TRUE;
            }
    // For the main window the call succeeds without storing the title; any other window gives
    // FALSE.
    return hWnd == ui::MainWindow() ? TRUE : FALSE;
}

// --- the text dialog ----------------------------------------------------------

int32_t TEdit(char* text, int32_t maxLen, int32_t options) {
    Engine* e = Need("TEdit");
    if (!e) return 0;
    if (!text || maxLen <= 0) {
        Fault("TEdit", "no text or no length");
        return 0;
    }
    // The engine keeps one open flag and one multi-line flag for the text dialog, so it cannot be
    // nested.
    if (e->textDialogOpen) {
        Fault("TEdit", "the text dialog is already open");
        return 0;
    }
    // The text is the last field of a text record; its settings lie before it.
    uint8_t* rec = reinterpret_cast<uint8_t*>(text) - TEXT_HEADER_SIZE;
    TextSpecs body;
    // Copied with memcpy rather than read through a cast pointer, as the record need not be
    // aligned for TextSpecs. The text must really be the tail of such a record: a buffer standing
    // alone would make this read the memory before it.
    std::memcpy(&body, rec + 0x1c, sizeof body);
    ModalScope modal(*e);
    e->textDialogOpen = true;
    e->textDialogMultiLine = false;
    struct Close {
        Engine& e;
        ~Close() {
            e.textDialogOpen = false;
            ui::SetFocusNow(ui::MainWindow());
        }
    } close{*e};
    std::string current(text, strnlen(text, static_cast<size_t>(maxLen)));
    // Hands out the module's buffer itself, so a live view reads the current text. The record is
    // withdrawn when the function returns.
    BoxScope box({"text", "", text, maxLen, options, ""});
    e->transcript.dialogOpened("text", current.empty() ? "Text" : "Text " + Quoted(Cp1252ToUtf8(current)));
    // The dialog takes the focus after a while; the answer comes after that.
    ui::ScheduleFocus(ui::TextDialogWindow(), ui::Now() + e->focusDelay);
    // Time moves on in two steps: through the focus delay, so that the scheduled focus change
    // falls due, then through the delay before the answer.
    ui::Advance(e->focusDelay);
    ui::Advance(e->answerDelay);
    int32_t result = 0;
    for (;;) {
        const Statement* st = e->nextAnswer();
        if (!st || st->word == "esc") break;
        // Accepts the dialog as it stands: the result is 1, but neither text nor settings are
        // written.
        if (st->word == "enter") {
            result = 1;
            break;
        }
        if (st->word != "edit" && st->word != "text") {
            e->refuse(*st, "an answer to the text dialog (edit TEXT [height=H] [font=N] [just=J] [angle=DEG] "
                           "[style=S] [multiline], edit cancel, enter or esc)");
            continue;
        }
        if (st->args.empty()) {
            e->refuse(*st, "edit TEXT or edit cancel");
            continue;
        }
        const Arg& a = st->args[0];
        // Only the bare, unquoted word cancels; edit "cancel" enters that word as the text.
        if (st->word == "edit" && !a.quoted && a.text == "cancel" && st->args.size() == 1) break;
        if (!a.bad.empty()) {
            e->fail(*st, "\"" + a.bad + "\" has no Windows-1252 code");
            continue;
        }
        // Every attempt starts from the record's settings and works on copies. A statement that
        // fails at its third option therefore leaves nothing of the first two behind.
        TextSpecs edited = body;
        bool multiLine = e->textDialogMultiLine;
        bool ok = true;
        std::string bytes = a.bytes;
        for (size_t i = 1; i < st->args.size() && ok; ++i) {
            const std::string& opt = st->args[i].text;
            size_t eq = opt.find('=');
            std::string key = Lower(opt.substr(0, eq));
            std::string val = eq == std::string::npos ? "" : opt.substr(eq + 1);
            char* end = nullptr;
            double num = std::strtod(val.c_str(), &end);
            // The whole value must be a finite number. Without the isfinite test, inf and nan
            // would pass, because strtod accepts them.
            bool numeric = !val.empty() && end && *end == 0 && std::isfinite(num);
            // The word text takes the text alone, so any further argument fails. For edit, each
            // range below matches its field: font must fit a signed and style an unsigned 16-bit
            // integer. The angle is given in degrees and stored in radians, so 90 becomes about
            // 1.5708.
            if (st->word == "text") ok = false;
            else if (key == "multiline" && eq == std::string::npos) multiLine = true;
            else if (key == "height" && numeric && num > 0) edited.height = static_cast<float>(num);
            else if (key == "font" && numeric && num == std::floor(num) && std::fabs(num) < 32768) edited.font = static_cast<int16_t>(num);
            else if (key == "just" && numeric && num == std::floor(num) && num >= 0 && num <= 20) edited.justification = static_cast<int16_t>(num);
            else if (key == "angle" && numeric) edited.angle = static_cast<float>(num * 3.14159265358979323846 / 180.0);
            else if (key == "style" && numeric && num == std::floor(num) && num >= 0 && num < 65536) edited.style = static_cast<uint16_t>(num);
            else ok = false;
            if (!ok) e->fail(*st, "\"" + opt + "\" is no setting of the text dialog (height=H font=N just=J angle=DEG style=S multiline)");
        }
        if (!ok) continue;
        // maxLen counts characters without the terminator. The copy below writes one byte more, so
        // the module's buffer must hold maxLen + 1 bytes.
        if (bytes.size() > static_cast<size_t>(maxLen)) {
            e->fail(*st, "the text has " + std::to_string(bytes.size()) + " characters; the text dialog takes at most " +
                             std::to_string(maxLen));
            continue;
        }
        if (!multiLine && bytes.find_first_of("\r\n") != std::string::npos) {
            e->fail(*st, "the text dialog is in single-line mode; add multiline to type line breaks");
            continue;
        }
        // The mode is switched only once the statement has passed every check, so a rejected edit
        // with multiline leaves the dialog in single-line mode.
        if (multiLine && !e->textDialogMultiLine) {
            e->textDialogMultiLine = true;
            e->transcript.dialogLine("(multi-line mode)");
        }
        // Text and settings are written together, and only here. On esc, cancel or the end of the
        // session the record stays untouched and the result is 0.
        std::memcpy(text, bytes.c_str(), bytes.size() + 1);
        std::memcpy(rec + 0x1c, &edited, sizeof edited);
        result = 1;
        break;
    }
    std::string now(text, strnlen(text, static_cast<size_t>(maxLen) + 1));
    if (result) e->transcript.dialogLine("text " + Quoted(Cp1252ToUtf8(now)));
    e->transcript.dialogClosed("text", result,
                               {{"text", Cp1252ToUtf8(now)}, {"multiline", e->textDialogMultiLine}, {"options", options}});
    return result;
}

// --- boxes ------------------------------------------------------------------

int32_t GetSaveFN(const char* title, SaveFNRec* record) {
    Engine* e = Need("GetSaveFN");
    if (!e) return 0;
    if (!record || !record->nameBuf) {
        Fault("GetSaveFN", "no record or no name buffer");
        return 0;
    }
    ModalScope modal(*e);
    BoxScope box({"save", Shown(title), nullptr, 0, 0, record->defExt ? Shown(record->defExt) : ""});
    e->transcript.dialogOpened("save", Shown(title));
    int32_t result = 0;
    std::string chosen;
    for (;;) {
        const Statement* st = e->nextAnswer();
        if (!st || st->word == "esc") break;
        if (st->word != "save" || st->args.empty()) {
            e->refuse(*st, "an answer to the save-file dialog (save PATH or save cancel)");
            continue;
        }
        // As in the text dialog, save cancel cancels while save "cancel" chooses a file of that
        // name.
        if (!st->args[0].quoted && st->args[0].text == "cancel" && st->args.size() == 1) break;
        std::string path;
        bool bad = false;
        for (size_t i = 0; i < st->args.size(); ++i) {
            if (!st->args[i].bad.empty()) bad = true;
            // Unquoted words are joined with one space, so a path with single spaces needs no
            // quotes.
            path += (i ? " " : "") + st->args[i].bytes;
        }
        if (bad) {
            e->fail(*st, "the path has a character without a Windows-1252 code");
            continue;
        }
        // Given the default extension dat, house becomes house.dat and house.txt stays. This comes
        // before the length test, so the limit covers the finished path.
        if (!HasExtension(path) && record->defExt && *record->defExt) path += std::string(".") + record->defExt;
        if (path.size() > 255) {
            e->fail(*st, "the path has " + std::to_string(path.size()) + " characters; the dialog takes at most 255");
            continue;
        }
        // The record carries no buffer size here, so nameBuf must hold 256 bytes: 255 characters
        // and the terminator. The service only returns the path; it neither creates nor checks the
        // file.
        std::memcpy(record->nameBuf, path.c_str(), path.size() + 1);
        chosen = path;
        result = 1;
        break;
    }
    if (result) e->transcript.dialogLine("save " + Quoted(Cp1252ToUtf8(chosen)));
    e->transcript.dialogClosed("save", result, {{"path", Cp1252ToUtf8(chosen)}});
    return result;
}

void InfoBox(const char* text) {
    if (Engine* e = Need("InfoBox")) e->transcript.info(Shown(text));
}

void ErrorBox(const char* text) {
    if (Engine* e = Need("ErrorBox")) {
        e->transcript.error(Shown(text));
        // Kept on the engine besides the transcript entry, so that the session can tell later that
        // the module reported an error.
        e->errorBoxShown = true;
    }
}

int32_t CancelBox(const char* text) {
    Engine* e = Need("CancelBox");
    if (!e) return 2;
    ModalScope modal(*e);
    BoxScope box({"question", Shown(text), nullptr, 0, 0, ""});
    if (e->session.interactive()) e->transcript.note("[Question] " + Shown(text) + " (answer yes|no|cancel)");
    for (;;) {
        const Statement* st = e->nextAnswer();
        if (!st || st->word == "esc") {
            e->transcript.question(Shown(text), "cancel");
            return 2;
        }
        // Any other word, or a wrong number of arguments, gives an empty answer; the statement is
        // then refused and the question stays open.
        std::string a = st->word == "answer" && st->args.size() == 1 ? Lower(st->args[0].text) : "";
        if (a == "yes" || a == "no" || a == "cancel") {
            e->transcript.question(Shown(text), a);
            // The results are the Win32 values for Yes (6), No (7) and Cancel (2). esc and the end
            // of the session count as Cancel.
            return a == "yes" ? 6 : a == "no" ? 7 : 2;
        }
        e->refuse(*st, "an answer to \"" + Shown(text) + "\" (answer yes|no|cancel)");
    }
}

void StatusMsg(int32_t) {
    // The argument is ignored: whatever number is passed, the status line is set to empty.
    if (Engine* e = Need("StatusMsg")) e->transcript.status("");
}

void FormSt(const void* formRec, char* dest) {
    if (!formRec) {
        Fault("FormSt", "no record");
        return;
    }
    std::string text = FormatFormRec(formRec);
    // FORMST_STATUS is a marker, not a buffer, so it must be recognised before anything is written
    // through dest.
    if (dest == FORMST_STATUS) {
        if (Engine* e = Need("FormSt")) e->transcript.status(Cp1252ToUtf8(text));
        return;
    }
    if (!dest) {
        Fault("FormSt", "no destination");
        return;
    }
    // No length is passed, so the caller must provide room for the whole formatted text and its
    // terminator.
    std::memcpy(dest, text.c_str(), text.size() + 1);
}

const char* RscAdr(int32_t number) {
    // A string literal, so the module may keep the pointer for the whole run.
    if (number == 3053) return "Software\\Quillet\\Quillet 6";
    Fault("RscAdr", "no host string " + std::to_string(number));
    return "";
}

// --- registry -------------------------------------------------------------------

static bool CheckReq(const char* service, const RMReq* req) {
    if (!req || !req->key || !req->name || !req->data) {
        Fault(service, "incomplete request record");
        return false;
    }
    if (req->root != HKEY_CURRENT_USER_ROOT) {
        Fault(service, "only HKEY_CURRENT_USER is kept");
        return false;
    }
    return true;
}

int32_t RMGetValue(RMReq* req) {
    Engine* e = Need("RMGetValue");
    if (!e || !CheckReq("RMGetValue", req)) return 0;
    auto value = e->registry.get(req->key, req->name);
    // A missing value leaves the data as preset. As the system's registry
    // does, a shorter value fills the start of the buffer and leaves the rest
    // as preset, and a longer one is not read at all (the user hears of it).
    if (!value) return 0;
    // Nothing is copied in this case. With a size of 4, a stored value of 6 bytes returns 0 and
    // leaves the data as preset, while one of 2 bytes fills the first two and returns 1.
    if (value->size() > req->size) {
        const std::string key = Shown(req->key);
        e->transcript.note("[Registry] " + key + (key.empty() || key.back() == '\\' ? "" : "\\") + Shown(req->name) +
                           " in " + e->registry.path() + " holds " + std::to_string(value->size()) +
                           " bytes, more than the " + std::to_string(req->size) + " the module reads: not used");
        return 0;
    }
    // An empty value counts as found. The test avoids calling memcpy with the pointer of an empty
    // vector, which may be null.
    if (!value->empty()) std::memcpy(req->data, value->data(), value->size());
    return 1;
}

int32_t RMSetValue(RMReq* req) {
    Engine* e = Need("RMSetValue");
    if (!e || !CheckReq("RMSetValue", req)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(req->data);
    // Exactly size bytes are taken as raw data, without regard to any terminator; size must not
    // exceed what data points to.
    std::vector<uint8_t> data(p, p + req->size);
    e->registry.set(req->key, req->name, data);
    // Set on every store, even when the new bytes equal the old ones.
    e->registryChanged = true;
    e->transcript.registry(Shown(req->key), Shown(req->name), data);
    return 1;
}

// --- help, scripts, menu ---------------------------------------------------------

void SetHelpContext(int32_t context, const char* file) {
    // Contexts nest: each call needs its EndHelpContext, which brings back the one before. The
    // file is also remembered on the engine, so ForceHelp has a name to use when the stack is
    // empty.
    D().help.push_back({context, file ? file : ""});
    if (Engine* e = CurrentEngine()) e->lastHelpFile = Shown(file);
}

void DisplayHelp(void) {
    Engine* e = Need("DisplayHelp");
    if (!e) return;
    if (D().help.empty()) {
        Fault("DisplayHelp", "no help context");
        return;
    }
    // Shows the innermost context and leaves it on the stack, so it can be shown again.
    e->transcript.help(Shown(D().help.back().second.c_str()), D().help.back().first);
}

void EndHelpContext(void) {
    if (D().help.empty()) {
        Fault("EndHelpContext", "no help context");
        return;
    }
    D().help.pop_back();
}

void ForceHelp(int32_t context) {
    Engine* e = Need("ForceHelp");
    if (!e) return;
    // Shows the given context number without pushing it. The file comes from the innermost context
    // or, after the last one has ended, from the latest SetHelpContext.
    std::string file = D().help.empty() ? e->lastHelpFile : Shown(D().help.back().second.c_str());
    e->transcript.help(file, context);
}

void ExecScriptStg(const char* script) {
    Engine* e = Need("ExecScriptStg");
    if (!e || !script) return;
    // The script is only queued and recorded here; it does not run inside this call.
    e->scripts.push_back(Shown(script));
    e->transcript.script(Shown(script));
}

void AddMenu(const char* menuText) {
    Engine* e = Need("AddMenu");
    if (!e || !menuText) return;
    // One text is kept, so a later call replaces an earlier one.
    e->menuText = Shown(menuText);
    e->menuAdded = true;
    e->transcript.menu(e->menuText);
}

int32_t QKeyShift(void) {
    // The key state belongs to the session, not to the keyboard, so runs are repeatable; without a
    // session the key counts as up.
    Engine* e = CurrentEngine();
    return e && e->shift ? 1 : 0;
}

int32_t QKeyCtrl(void) {
    Engine* e = CurrentEngine();
    return e && e->ctrl ? 1 : 0;
}

uint32_t UpdGrid(void) {
    Engine* e = CurrentEngine();
    return e && e->ortho ? GRID_ORTHO : 0;
}

// --- screen ---------------------------------------------------------------------

void EDraw(const void* entity) { ScreenCall(Transcript::Screen::EDraw, entity); }
void EUndraw(const void* entity) { ScreenCall(Transcript::Screen::EUndraw, entity); }
void EMark(const void* entity) { ScreenCall(Transcript::Screen::EMark, entity); }

void DText2(const void* textBody) {
    Engine* e = CurrentEngine();
    if (!e || !textBody) return;
    TextSpecs body;
    // textBody points at the settings, not at the record header that TEdit steps back over. The
    // zero-terminated text follows directly after them.
    std::memcpy(&body, textBody, sizeof body);
    const char* text = static_cast<const char*>(textBody) + sizeof(TextSpecs);
    e->transcript.screenText(body.x, body.y, body.height, body.angle, text);
}

void DLine2(const float* line) {
    Engine* e = CurrentEngine();
    if (!e || !line) return;
    // line must point to four floats; they are passed on in order.
    e->transcript.screenLine(line[0], line[1], line[2], line[3]);
}

void NewCsrOrg(float x, float y) {
    if (Engine* e = CurrentEngine()) e->transcript.screenCursor(x, y);
}

}  // extern "C"

namespace wb {

// Dialogs outlive no run: the harness and `scriva` call this between runs.
void ResetHostDialogs() {
    // live frees the objects, so the plain pointers to them are dropped in the same call. It must
    // not be called while XPDlog runs, as that still uses its dialog.
    Dialogs& d = D();
    d.live.clear();
    d.open.clear();
    d.lastDefined = nullptr;
    d.help.clear();
}

nlohmann::json ModalStateJson() {
    const BoxWait& box = Box();
    // A box is looked at before the dialogs, because a callback can raise one while its dialog is
    // still in the open list; the box is then what waits for an answer.
    if (box.kind) {
        std::string kind = box.kind;
        if (kind == "text") {
            Engine* e = CurrentEngine();
            // Read from the module's memory at this moment, and bounded by maxLen in case the
            // terminator lies further on.
            std::string now(box.editText, strnlen(box.editText, static_cast<size_t>(box.maxLen)));
            return {{"kind", kind}, {"text", Cp1252ToUtf8(now)}, {"maxLen", box.maxLen},
                    {"multiline", e && e->textDialogMultiLine}, {"options", box.options}};
        }
        if (kind == "question") return {{"kind", kind}, {"text", box.text}};
        return {{"kind", kind}, {"title", box.text}, {"defExt", box.defExt}};
    }
    Dialogs& d = D();
    // Gives a JSON null, which tells the reader that nothing is waiting.
    if (d.open.empty()) return nullptr;
    const HostDlg__* dlg = d.open.back();
    // Indexed by the control's kind, so the order must follow the enumerators of
    // DialogControl::Kind; a new kind needs its entry here.
    static const char* const kinds[] = {"edit", "check", "radio", "group", "label", "button", "defbutton", "list"};
    nlohmann::json controls = nlohmann::json::array();
    for (const Control& c : dlg->controls) {
        nlohmann::json j = {{"id", c.t->id},          {"kind", kinds[c.t->kind]}, {"x", c.t->x},
                            {"y", c.t->y},            {"w", c.t->w},              {"h", c.t->h},
                            {"caption", Cp1252ToUtf8(c.caption)}, {"enabled", c.enabled},
                            {"group", c.t->group}};
        switch (c.t->kind) {
            case DialogControl::Edit:
                // Shows the control's pending text, which can differ from the module's buffer
                // until a button press stores it.
                j["text"] = Cp1252ToUtf8(c.text);
                j["maxLen"] = c.bind == Control::Edit ? std::max(c.maxLen, 0) : 255;
                j["multiline"] = std::find(c.t->styles.begin(), c.t->styles.end(), "ES_MULTILINE") != c.t->styles.end();
                break;
            case DialogControl::CheckBox:
            case DialogControl::RadioButton: j["on"] = c.on; break;
            case DialogControl::ListBox: {
                nlohmann::json lines = nlohmann::json::array();
                for (const std::string& l : c.lines) lines.push_back(Cp1252ToUtf8(l));
                j["lines"] = lines;
                j["selected"] = c.selected;
                break;
            }
            default: break;
        }
        controls.push_back(std::move(j));
    }
    return {{"kind", "dialog"}, {"template", dlg->tpl->name}, {"caption", Cp1252ToUtf8(dlg->tpl->caption)},
            {"w", dlg->tpl->w}, {"h", dlg->tpl->h}, {"fontSize", dlg->tpl->fontSize},
            {"controls", controls}};
}

}  // namespace wb
