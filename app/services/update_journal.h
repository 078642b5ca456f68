// What an update made (its work directory, the staged and the old build
// beside the installation) and how far it got, recorded before each step so
// that the next start removes only those names and can still go back.
#pragma once

#include <optional>
#include <string>

#include "services/state_file.h"

namespace sentrel {

struct UpdateJournal {
  std::string bundle = {};    // the installation it changes
  std::string work = {};      // its work directory in the temporary directory
  std::string staged = {};    // <bundle>.new.<suffix>
  std::string backup = {};    // <bundle>.old.<suffix>, the old build after the exchange
  std::string newBuild = {};  // "<device>:<inode>" of the new build's directory
  // "download", "staging", "trial", "proven", "rolledback" or "stuck".
  std::string state = {};
  int starts = 0;  // starts of the new build that did not prove themselves yet

  // The journal of the installation `bundle` under $XDG_STATE_HOME/sentrel/.
  static std::string pathFor(const std::string& bundle);
  // None when there is no journal. A damaged one is set aside (renamed
  // ".bad"), said once in the log, and read as none; one another user could
  // have written is said and read as none.
  static std::optional<UpdateJournal> read(const std::string& path);
  // Replaces the journal in one rename, on disk before it returns; false when
  // it could not.
  bool write(const std::string& path) const;
  static void remove(const std::string& path);
};

}  // namespace sentrel
