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

// The same as a yes or no.
bool writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace sentrel
