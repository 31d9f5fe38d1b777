// Playing a session in a benchmark, as `scriva run` does.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "host/module_loader.h"

// Plays `text` on the current drawing: the module from the build is loaded
// first unless `loaded` is given (and then unloaded again), the start-up
// notification is sent and the statements are played. With `timed`, whose
// timing the caller has paused, only the play itself is timed. False with the
// reason when the session did not run to its end, a fault was reported or the
// module showed an error box.
bool PlaySession(const std::string& text, std::string& error, wb::Module* loaded = nullptr,
                 benchmark::State* timed = nullptr);
