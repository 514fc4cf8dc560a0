// Text that a user or a device gave, made safe to show on one line.
#pragma once

#include <string>

// The text as one line that a terminal shows as it is: control bytes and
// bytes that are not UTF-8 as \xNN (\n, \r and \t as such). For lines that
// carry what a user typed (a script's words, a path, a machine file's key)
// and names the computer gives (a device's name, an image file's).
std::string OneLine(const std::string& text);
