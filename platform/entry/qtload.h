// The Qt front end lives in a library of its own, spindlex-qt.so, loaded
// only when the desktop is used: a headless run maps none of Qt's libraries.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "frontend.h"
#include "results.h"
#include "script.h"

// Loads the library and makes the front end, as MakeQtFrontEnd does; nullptr
// with one line in *error when the library cannot be found or loaded.
std::unique_ptr<FrontEnd> LoadQtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script,
                                         std::optional<RunResults> compare, std::string* error);
