// Playing a session in a benchmark through wb::Play, the routine `scriva run`
// plays its sessions with.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "host/module_loader.h"

// Plays `text` on the current drawing: the module from the build is loaded
// first unless `loaded` is given (and then unloaded again), the start-up
// notification is sent and the statements are played. With `timed`, whose
// timing the caller has paused, the run is timed from the first statement
// until Play returns (what `scriva run` does after the session included).
// False with the reason when the session did not run to its end, a fault was
// reported or the module showed an error box.
bool PlaySession(const std::string& text, std::string& error, wb::Module* loaded = nullptr,
                 benchmark::State* timed = nullptr);
