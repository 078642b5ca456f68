// Reading and writing the files under $XDG_STATE_HOME/sentrel/: bounded in
// size, only when this user alone can change them, and replaced whole.
#pragma once

#include <cstddef>
#include <string>

namespace sentrel {

struct StateFileRead {
  enum class Status {
    missing,    // no such file: a first start
    ok,         // text holds the whole file
    tooLarge,   // larger than the cap; not read
    untrusted,  // the file or its folder can be changed by another user; not read
    unreadable,
  };
  Status status = Status::missing;
  std::string text;
  std::string why;  // for the log: "can be written by another user", ...
};

// The file `name` in the program's state folder, $XDG_STATE_HOME/sentrel/.
std::string statePath(const std::string& name);

// Reads `path` if it is a regular file of at most maxBytes that only this
// user can write, in a folder that only this user can write (made 0700).
StateFileRead readStateFile(const std::string& path, std::size_t maxBytes);

// "" when the folder of `path` exists (made 0700 when missing) and only this
// user can write it; else why not.
std::string stateFolderProblem(const std::string& path);

// Writes `text` to a new file made in the folder of `path` (never through a
// name that is there already), fsync, rename over `path`, fsync the folder.
// "" on success, else a short reason.
std::string writeStateFile(const std::string& path, const std::string& text);

// Moves a damaged state file aside to `path` + ".bad", where it can still be
// looked at while the next start begins afresh, and says so in one log line:
// "<who>: <what> <path> is damaged (<why>); set aside as <path>.bad<after>".
// `what` and `why` may be empty. Files named by their base name only
// when `shortName`.
void setAsideDamaged(const std::string& path, const std::string& who, const std::string& what,
                     const std::string& why, const std::string& after = "", bool shortName = false);

}  // namespace sentrel
