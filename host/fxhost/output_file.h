// Files written whole or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace fxhost {

// Writes a file through `write` into a new temporary file beside `path`
// (an unguessable name made by mkstemp), then renames it over `path`. The
// file has the mode a new file gets (0666 less the umask). When `write`
// returns false or anything fails, the temporary file is removed, `path` is
// left as it was, and false is returned with the reason in *error.
bool WriteWhole(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& write,
                std::string* error);

}  // namespace fxhost
