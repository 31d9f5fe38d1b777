/*
 * Carries out one complete run and reports it as a PlayResult. Sessions, registry and drawing are
 * read first, so bad input stops the run before module code is called. The engine then plays the
 * statements against the module, and what went wrong is folded into one exit code. That code
 * decides whether the drawing and the registry are written, while the transcript and events are
 * kept even for a run that failed during play.
 */
#include "play.h"

#include <cctype>
#include <cstdio>

#include "database/context.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "engine.h"
#include "module_loader.h"
#include "registry.h"
#include "session.h"
#include "transcript.h"

namespace wb {

namespace {

// Only the ending counts, in either case: "PLAN.DXF" matches and "plan.dxf.bak" does not.
bool IsDxfPath(const std::string& path) {
    std::string low = path;
    for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return low.ends_with(".dxf");
}

// Gives one compact JSON object per line. Bytes that are not valid UTF-8 are replaced, since
// dump() would otherwise throw on them.
std::string EventsText(const std::vector<nlohmann::json>& events) {
    std::string out;
    for (const auto& ev : events) {
        // "event" first, for people reading the file.
        nlohmann::ordered_json line;
        line["event"] = ev.value("event", "");
        for (auto it = ev.begin(); it != ev.end(); ++it)
            if (it.key() != "event") line[it.key()] = it.value();
        out += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    return out;
}

}  // namespace

PlayResult Play(const PlayOptions& options) {
    PlayResult result;
    // Returns the result by value, so a caller can write "return stop(...)". Such a return skips
    // everything below it, including the events file.
    auto stop = [&](const std::string& why) {
        result.exitCode = 2;
        result.error = why;
        return result;
    };

    // The statements of all sessions go into one list. Parsing them before the context is touched
    // means that an error in the last session leaves the open drawing as it was.
    std::vector<wb::Statement> statements;
    for (const SessionText& s : options.sessions) {
        std::string error;
        if (!wb::ParseSession(s.text, s.name, statements, error)) return stop(error);
    }

    wb::Registry registry;
    {
        std::string error;
        std::string path = options.registryPath.empty() ? wb::DefaultRegistryPath() : options.registryPath;
        if (!registry.load(path, error)) return stop(error);
    }

    wb::Context& c = wb::ctx();
    if (options.currentDrawing) {
        wb::drawing();
    } else if (!options.drawingPath.empty()) {
        std::unique_ptr<wb::Drawing> loaded;
        std::string error;
        if (!wb::LoadDrawingFile(options.drawingPath, loaded, error)) return stop(error);
        if (IsDxfPath(options.drawingPath))
            for (const std::string& w : wb::DxfLoadWarnings())
                std::fprintf(stderr, "%s: warning: %s\n", options.drawingPath.c_str(), w.c_str());
        c.drawing = std::move(loaded);
    } else {
        c.drawing = std::make_unique<wb::Drawing>();
    }
    c.hostVersion = options.hostVersion;
    c.strict = options.strict;
    // The context outlives a run, so faults of an earlier one must go or they would fail this one
    // at the end.
    c.faults.clear();
    c.command.clear();
    wb::ResetHostDialogs();

    wb::Transcript transcript;
    transcript.setLive(options.live);
    transcript.setVerbose(options.verbose);
    transcript.setKeepScreen(options.screenCalls);
    wb::Session session;
    session.add(std::move(statements));
    if (options.readLine)
        session.setInteractive(options.readLine, [&](const std::string& e) { transcript.note("! " + e); },
                               options.inputName);

    // Stays unloaded when the caller supplies a module. It is declared outside the engine's block
    // because the engine holds a reference to it and must be destroyed first.
    wb::Module own;
    wb::Module& module = options.module ? *options.module : own;
    bool changedRegistry = false;
    {
        wb::Engine engine(module, transcript, session, registry);
        engine.verbose = options.verbose;
        for (const auto& [prompt, size] : options.textCapacities) engine.setTextCapacity(prompt, size);
        std::string error;
        std::string path = options.modulePath.empty() ? wb::DefaultModulePath() : options.modulePath;
        if (!options.module && !module.load(path, error)) return stop(error);
        try {
            engine.startUp();
            if (options.started) options.started();
            // Each pass resumes with the statements that follow the refused one. An error from
            // startUp() is outside this loop and ends the run even in an interactive session.
            for (;;) {
                try {
                    engine.play();
                    break;
                } catch (const wb::SessionError& e) {
                    // The shell reports and goes on reading; a session file stops.
                    if (!session.interactive()) throw;
                    transcript.note(std::string("! ") + e.what());
                }
            }
        } catch (const wb::SessionError& e) {
            result.exitCode = 2;
            result.error = e.what();
        }
        // Detach comes before the fault report, so that faults raised by the module's detach code
        // are counted too.
        if (!options.module) module.unload();
        engine.reportFaults();
        result.menuAdded = engine.menuAdded;
        result.menuText = engine.menuText;
        changedRegistry = engine.registryChanged;
        // The first cause wins: a session error keeps its message, faults count only without one,
        // and an error box gives 1 only when nothing else went wrong.
        if (result.exitCode == 0 && !c.faults.empty()) {
            result.exitCode = 2;
            result.error = "the module misused host services " + std::to_string(c.faults.size()) +
                           " time(s); first: " + c.faults.front();
        }
        if (result.exitCode == 0 && engine.errorBoxShown) result.exitCode = 1;
    }
    wb::ResetHostDialogs();

    // Exit code 1 still saves, since an error box does not invalidate the drawing.
    if (result.exitCode != 2) {
        std::string error;
        // An empty outPath counts as saved, so the registry is still written. When the drawing
        // cannot be saved, the registry is left alone.
        const bool saved = options.outPath.empty() || wb::SaveDrawingFile(wb::drawing(), options.outPath, error);
        // What the file's version cannot hold is told, as the load's oddities are.
        if (saved && IsDxfPath(options.outPath))
            for (const std::string& w : wb::DxfSaveWarnings())
                std::fprintf(stderr, "%s: warning: %s\n", options.outPath.c_str(), w.c_str());
        if (!saved) {
            result.exitCode = 2;
            result.error = error;
        } else if (changedRegistry && !registry.save(error)) {
            result.exitCode = 2;
            result.error = error;
        }
    }
    result.transcript = transcript.text();
    result.events = transcript.events();
    if (options.screenCalls) result.screen = transcript.screenCalls();
    if (!options.eventsPath.empty()) {
        std::string error;
        // The write stands first in the condition so that it happens after a failed run as well.
        // Its own failure does not replace an earlier error.
        if (!wb::WriteFileReplacing(options.eventsPath, EventsText(result.events), error) && result.exitCode != 2) {
            result.exitCode = 2;
            result.error = error;
        }
    }
    return result;
}

}  // namespace wb
