// Reader of the DIALOGEX subset of resource scripts that the module's
// templates use:
//
//   NAME DIALOGEX x, y, w, h [, helpId]
//   STYLE a | b   EXSTYLE a | b   CAPTION "text"   FONT size, "name" [, ...]
//   BEGIN
//     EDITTEXT id, x, y, w, h [, style [, exstyle]]
//     LISTBOX  id, x, y, w, h [, style [, exstyle]]
//     LTEXT | GROUPBOX | PUSHBUTTON | DEFPUSHBUTTON "text", id, x, y, w, h [, style [, exstyle]]
//     CONTROL "text", id, "class", style, x, y, w, h [, exstyle]
//   END
//
// Statements may run over several lines; "//" and "/* */" comments and
// "#include" lines are skipped. Style expressions join words or numbers with
// '|'; "NOT X" removes X. Each control keyword carries the platform's implied
// styles: EDITTEXT, PUSHBUTTON and DEFPUSHBUTTON are tab stops and LTEXT
// starts a group, as if WS_TABSTOP or WS_GROUP had been written.
#include "resource_script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wb {

namespace {

// One lexical unit of the script. The kind alone tells a quoted "END" from the bare word END,
// because the text is stored without its quotes.
struct Token {
    enum Kind { Word, Number, String, Comma, Bar, End } kind;
    std::string text;
    // Filled in for Number tokens and left at 0 for the other kinds; the text keeps the spelling
    // from the script.
    long value = 0;
    // Line on which the token starts, counted from 1 and used in error messages.
    int line = 0;
};

// Returns false in each case, so a caller can set the message and leave with a single return
// statement.
bool Fail(std::string& error, int line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// Splits the whole script into tokens before parsing starts. The list ends with an End token on
// success, and the parser relies on that to stay inside the vector. Blanks, comments and #include
// lines leave no token, but their newlines are still counted so that later messages name the right
// line.
bool Tokenize(const std::string& src, std::vector<Token>& out, std::string& error) {
    int line = 1;
    // True until something other than a blank is met on the current line. It lets '#' start a
    // directive after indentation but not after other text.
    bool lineStart = true;
    size_t i = 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            size_t e = src.find('\n', i);
            std::string directive = src.substr(i, e == std::string::npos ? std::string::npos : e - i);
            if (directive.compare(0, 8, "#include") != 0)
                return Fail(error, line, "unsupported directive '" + directive + "'");
            // Stops on the newline instead of after it, so that the next round counts the line and
            // sets lineStart again.
            i = e == std::string::npos ? src.size() : e;
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            size_t e = src.find("*/", i + 2);
            if (e == std::string::npos) return Fail(error, line, "comment not closed");
            line += static_cast<int>(std::count(src.begin() + i, src.begin() + e, '\n'));
            i = e + 2;
            continue;
        }
        Token t{Token::End, "", 0, line};
        if (c == ',') {
            t.kind = Token::Comma;
            t.text = ",";
            ++i;
        } else if (c == '|') {
            t.kind = Token::Bar;
            t.text = "|";
            ++i;
        } else if (c == '"') {
            t.kind = Token::String;
            ++i;
            for (;;) {
                // A string has to close on the line it began on; otherwise a forgotten quote would
                // swallow the statements after it.
                if (i >= src.size() || src[i] == '\n') return Fail(error, line, "string not closed");
                if (src[i] == '"') {
                    if (i + 1 < src.size() && src[i + 1] == '"') {  // "" stands for one quote
                        t.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (src[i] == '\\' && i + 1 < src.size()) {
                    char e = src[i + 1];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    i += 2;
                    continue;
                }
                t.text += src[i++];
            }
        } else if ((c >= '0' && c <= '9') || (c == '-' && i + 1 < src.size() && src[i + 1] >= '0' && src[i + 1] <= '9')) {
            // Takes the whole run of letters and digits, so hexadecimal digits and the x of 0x
            // belong to the number, and a malformed one such as 12ab is reported in one piece.
            size_t b = i;
            ++i;
            while (i < src.size() && std::isalnum(static_cast<unsigned char>(src[i]))) ++i;
            t.kind = Token::Number;
            t.text = src.substr(b, i - b);
            char* end = nullptr;
            // Base 0 lets the prefix choose the base: 0x10 is 16, 010 is 8 and 10 is 10.
            t.value = std::strtol(t.text.c_str(), &end, 0);
            // strtol stops at the first character it can't use. For 12ab that is the a, so *end is
            // not the terminating zero and the number is refused.
            if (*end) return Fail(error, line, "bad number '" + t.text + "'");
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = i;
            while (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_')) ++i;
            t.kind = Token::Word;
            t.text = src.substr(b, i - b);
        } else {
            return Fail(error, line, std::string("unexpected character '") + c + "'");
        }
        out.push_back(std::move(t));
    }
    // The closing token carries the last line number, so an error about a script that breaks off
    // still names a line.
    out.push_back(Token{Token::End, "end of file", 0, line});
    return true;
}

// Recursive descent over the token list, with one token of lookahead. The methods return false
// after setting the error, which lets the grammar be written as chains of &&: the first mismatch
// stops the chain and its message is kept. Both references must outlive the parser.
struct Parser {
    const std::vector<Token>& toks;
    std::string& error;
    size_t pos = 0;

    const Token& peek() const { return toks[pos]; }
    // Stays on the End token once it is reached, so peek() remains in range however often this is
    // called. The subtraction needs a list that is not empty, which Tokenize ensures with its End
    // token.
    const Token& next() { return toks[pos < toks.size() - 1 ? pos++ : pos]; }
    // The comparison is exact, so keywords count only in capitals, and a quoted string with the
    // same text doesn't match.
    bool isWord(const char* w) const { return peek().kind == Token::Word && peek().text == w; }
    // Words that begin a statement; a style list never holds one, so a
    // dangling '|' or ',' is reported where it happens.
    bool isStatementWord() const {
        static const char* const words[] = {"BEGIN", "END", "EDITTEXT", "LISTBOX", "LTEXT", "GROUPBOX",
                                             "PUSHBUTTON", "DEFPUSHBUTTON", "CONTROL", "STYLE", "EXSTYLE",
                                             "CAPTION", "FONT"};
        for (const char* w : words)
            if (isWord(w)) return true;
        return false;
    }

    // Reports the line of the token not yet consumed, so call it before next() when that token is
    // the culprit.
    bool fail(const std::string& what) { return Fail(error, peek().line, what); }
    std::string found() const {
        const Token& t = peek();
        if (t.kind == Token::End) return "end of file";
        if (t.kind == Token::String) return "\"" + t.text + "\"";
        return "'" + t.text + "'";
    }

    // Consumes the token only if it is a number. On a mismatch the position stays put, so the
    // message shows the offending token and v is left unset.
    bool number(int& v, const char* what) {
        if (peek().kind != Token::Number) return fail(std::string("expected ") + what + ", found " + found());
        v = static_cast<int>(next().value);
        return true;
    }
    bool string(std::string& s, const char* what) {
        if (peek().kind != Token::String) return fail(std::string("expected ") + what + ", found " + found());
        s = next().text;
        return true;
    }
    bool comma() {
        if (peek().kind != Token::Comma) return fail("expected ',', found " + found());
        next();
        return true;
    }
    // False here means "no comma" and is not an error: no message is set, and the caller decides
    // whether the list ends.
    bool optionalComma() {
        if (peek().kind != Token::Comma) return false;
        next();
        return true;
    }
    // style: term { '|' term }, term: [NOT] word-or-number
    bool styles(std::vector<std::string>& out) {
        // Appends to the list instead of replacing it, so a style and a following exstyle can
        // share one list. Numbers are stored as written, not as values.
        for (;;) {
            std::string word;
            if (isWord("NOT")) {
                next();
                // The removal is kept as one entry with a single space, for example "NOT
                // WS_TABSTOP", which is the exact form control() compares with.
                word = "NOT ";
            }
            // With "WS_GROUP |" followed by END, the END would pass as a style word if statement
            // words were not refused here, and the dialog would then seem to lack its end.
            if ((peek().kind != Token::Word && peek().kind != Token::Number) || isStatementWord())
                return fail("expected a style, found " + found());
            word += next().text;
            out.push_back(word);
            if (peek().kind != Token::Bar) return true;
            next();
        }
    }
    bool rect(DialogControl& c) {
        return number(c.x, "x") && comma() && number(c.y, "y") && comma() && number(c.w, "width") && comma() &&
               number(c.h, "height");
    }
    // [, style [, exstyle]]
    bool trailingStyles(DialogControl& c, bool allowTwo) {
        // No comma means that the control is complete. Once a comma is there, a style must follow
        // it.
        if (!optionalComma()) return true;
        if (!styles(c.styles)) return false;
        if (allowTwo && optionalComma()) return styles(c.styles);
        return true;
    }

    // Reads one control statement, starting at its keyword. The tab stop and group flags are
    // worked out at the end, when the style list is complete.
    bool control(DialogControl& c) {
        // Kept because later errors about the keyword or class are raised after the tokens have
        // been consumed, when peek() may already be on another line.
        int line = peek().line;
        std::string kw = next().text;
        if (kw == "EDITTEXT" || kw == "LISTBOX") {
            c.kind = kw == "EDITTEXT" ? DialogControl::Edit : DialogControl::ListBox;
            if (!(number(c.id, "control id") && comma() && rect(c) && trailingStyles(c, true))) return false;
        } else if (kw == "LTEXT" || kw == "GROUPBOX" || kw == "PUSHBUTTON" || kw == "DEFPUSHBUTTON") {
            c.kind = kw == "LTEXT"        ? DialogControl::Static
                     : kw == "GROUPBOX"   ? DialogControl::GroupBox
                     : kw == "PUSHBUTTON" ? DialogControl::Button
                                          : DialogControl::DefButton;
            if (!(string(c.text, "control text") && comma() && number(c.id, "control id") && comma() && rect(c) &&
                  trailingStyles(c, true)))
                return false;
        } else if (kw == "CONTROL") {
            std::string cls;
            // CONTROL has its style before the rectangle, unlike the other statements, and the
            // style is mandatory. Only an exstyle may follow the height, hence the false.
            if (!(string(c.text, "control text") && comma() && number(c.id, "control id") && comma() &&
                  string(cls, "control class") && comma() && styles(c.styles) && comma() && rect(c) &&
                  trailingStyles(c, false)))
                return false;
            // Has to come after the styles are read, since for the button class they decide the
            // kind.
            if (!classKind(c, cls, line)) return false;
        } else {
            return Fail(error, line, "unknown control statement '" + kw + "'");
        }
        // The keyword's implied styles are set first so that the written ones can override them.
        // "EDITTEXT 10, 4, 4, 60, 12, NOT WS_TABSTOP" sets tabStop here and clears it in the loop
        // below.
        if (kw == "EDITTEXT" || kw == "PUSHBUTTON" || kw == "DEFPUSHBUTTON") c.tabStop = true;
        if (kw == "LTEXT") c.group = true;
        // Applied in written order, so the last mention of a style wins.
        for (const std::string& s : c.styles) {
            if (s == "WS_GROUP") c.group = true;
            if (s == "WS_TABSTOP") c.tabStop = true;
            if (s == "NOT WS_GROUP") c.group = false;
            if (s == "NOT WS_TABSTOP") c.tabStop = false;
        }
        return true;
    }

    // Maps a window class to a control kind. The class name is compared in lower case, so "Button"
    // and "BUTTON" are the same, while style words must match exactly.
    bool classKind(DialogControl& c, const std::string& cls, int line) {
        // Matches whole entries, so "NOT BS_GROUPBOX" does not count as BS_GROUPBOX.
        auto has = [&](const char* s) { return std::find(c.styles.begin(), c.styles.end(), s) != c.styles.end(); };
        std::string lower = cls;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == "button") {
            // The first match wins, so a check box style takes precedence over a radio style in
            // the same list. A button with none of these styles is a plain push button.
            if (has("BS_AUTOCHECKBOX") || has("BS_CHECKBOX")) c.kind = DialogControl::CheckBox;
            else if (has("BS_AUTORADIOBUTTON") || has("BS_RADIOBUTTON")) c.kind = DialogControl::RadioButton;
            else if (has("BS_GROUPBOX")) c.kind = DialogControl::GroupBox;
            else if (has("BS_DEFPUSHBUTTON")) c.kind = DialogControl::DefButton;
            else c.kind = DialogControl::Button;
        } else if (lower == "edit") {
            c.kind = DialogControl::Edit;
        } else if (lower == "static") {
            c.kind = DialogControl::Static;
        } else if (lower == "listbox") {
            c.kind = DialogControl::ListBox;
        } else {
            return Fail(error, line, "unknown control class \"" + cls + "\"");
        }
        return true;
    }

    // Reads one template from its name through END. On failure d may be partly filled, so the
    // caller must discard it.
    bool dialog(DialogTemplate& d) {
        // NAME DIALOGEX x, y, w, h [, helpId]
        int startLine = peek().line;
        if (peek().kind == Token::String || peek().kind == Token::Word || peek().kind == Token::Number) {
            d.name = next().text;
        } else {
            return fail("expected a resource name, found " + found());
        }
        if (!isWord("DIALOGEX")) {
            if (peek().kind == Token::Word) return fail("unsupported resource type '" + peek().text + "'");
            return fail("expected DIALOGEX after '" + d.name + "', found " + found());
        }
        next();
        // The position and help id are checked for syntax and then dropped; the template has no
        // fields for them.
        int x, y, helpId;
        if (!(number(x, "x") && comma() && number(y, "y") && comma() && number(d.w, "width") && comma() &&
              number(d.h, "height")))
            return false;
        if (optionalComma() && !number(helpId, "help id")) return false;
        // These statements may come in any order or be left out, in which case the template's
        // defaults stay. A repeated CAPTION or FONT overwrites the earlier one.
        for (;;) {
            if (isWord("BEGIN")) break;
            if (peek().kind != Token::Word) return fail("expected BEGIN, found " + found());
            std::string kw = next().text;
            // Dialog styles are parsed only to step over them with the syntax checked; nothing of
            // them reaches the template.
            std::vector<std::string> ignored;
            if (kw == "STYLE" || kw == "EXSTYLE") {
                if (!styles(ignored)) return false;
            } else if (kw == "CAPTION") {
                if (!string(d.caption, "caption text")) return false;
            } else if (kw == "FONT") {
                if (!(number(d.fontSize, "font size") && comma() && string(d.fontName, "font name"))) return false;
                int extra;  // weight, italic, charset
                // Up to three more numbers may follow the font name. The loop ends at the first
                // missing comma, so the call of optionalComma() must come after the count test, or
                // a fourth comma would be consumed.
                for (int k = 0; k < 3 && optionalComma(); ++k)
                    if (!number(extra, "font weight, italic flag or charset")) return false;
            } else {
                // The keyword has already been consumed, so its line comes from the previous
                // token; peek() could be on the line below.
                return Fail(error, toks[pos - 1].line, "unknown dialog statement '" + kw + "'");
            }
        }
        next();  // BEGIN
        for (;;) {
            if (isWord("END")) {
                next();
                return true;
            }
            // Names the line where the dialog began, which is more use than the end of the file
            // when an END is missing.
            if (peek().kind == Token::End) return Fail(error, startLine, "dialog " + d.name + " has no END");
            if (peek().kind != Token::Word) return fail("expected a control statement or END, found " + found());
            DialogControl c;
            if (!control(c)) return false;
            d.controls.push_back(std::move(c));
        }
    }
};

}  // namespace

// Parses into a local list and moves it to out only when the whole script is good, so a failed
// call leaves out untouched. An empty script succeeds with no dialogs.
bool ParseResourceScript(const std::string& text, std::vector<DialogTemplate>& out, std::string& error) {
    std::vector<Token> toks;
    if (!Tokenize(text, toks, error)) return false;
    Parser p{toks, error};
    std::vector<DialogTemplate> dialogs;
    while (p.peek().kind != Token::End) {
        DialogTemplate d;
        // Taken before parsing so that a duplicate is reported at its own header and not at the
        // token after its END.
        int line = p.peek().line;
        if (!p.dialog(d)) return false;
        for (const DialogTemplate& other : dialogs)
            if (other.name == d.name) return Fail(error, line, "dialog " + d.name + " defined twice");
        dialogs.push_back(std::move(d));
    }
    out = std::move(dialogs);
    return true;
}

}  // namespace wb
