/*
 * Stores the progress of one installation's update as key=value lines and reads it back at a later
 * start. pathFor picks the file for a bundle, write puts out the members, and read takes them in
 * again. A journal is accepted only as a whole, so a line without '=', a bad count, an unknown
 * state or an empty bundle makes read return none instead of a partly filled journal.
 */
#include "services/update_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sentrel/engine/log.h"

namespace sentrel {

namespace {

// The updater writes a few short lines; anything larger is not its journal.
constexpr std::size_t kMaxJournalSize = 16 * 1024;

}  // namespace

std::string UpdateJournal::pathFor(const std::string& bundle) {
  // One journal per installation: two copies of the program may share a user.
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, bundle.c_str(), -1);
  // The name takes 12 of the 64 hex digits. They are copied into the string here, so the buffer
  // can be freed on the next line.
  std::string name = std::string("update-") + std::string(hash).substr(0, 12) + ".journal";
  g_free(hash);
  return statePath(name);
}

std::optional<UpdateJournal> UpdateJournal::read(const std::string& path) {
  StateFileRead file = readStateFile(path, kMaxJournalSize);
  using Status = StateFileRead::Status;
  if (file.status == Status::missing) return std::nullopt;
  if (file.status == Status::untrusted || file.status == Status::unreadable) {
    log::line("AutoUpdateService: not following the update journal " + path + ": " + file.why);
    return std::nullopt;
  }
  const std::string& text = file.text;
  UpdateJournal journal;
  // write ends with a newline, so a text without one was cut short: "starts=12" broken off after
  // the 1 would otherwise read as 1. An oversized file also ends up here as not ok.
  bool ok = file.status == Status::ok && !text.empty() && text.back() == '\n';
  std::istringstream lines(text);
  for (std::string line; ok && std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      ok = false;
      break;
    }
    const std::string key = line.substr(0, eq);
    // Split at the first '=' only, so "work=/tmp/a=b" keeps the path "/tmp/a=b". Unknown keys are
    // passed over.
    std::string value = line.substr(eq + 1);
    if (key == "bundle") {
      journal.bundle = std::move(value);
    } else if (key == "work") {
      journal.work = std::move(value);
    } else if (key == "staged") {
      journal.staged = std::move(value);
    } else if (key == "backup") {
      journal.backup = std::move(value);
    } else if (key == "new") {
      journal.newBuild = std::move(value);
    } else if (key == "state") {
      journal.state = std::move(value);
    } else if (key == "starts") {
      // The number must fill the whole value: "2" is taken, while "2x", "-1" and an empty value
      // spoil the journal.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), journal.starts);
      ok = ec == std::errc() && end == value.data() + value.size() && journal.starts >= 0;
    }
  }
  static const char* const kStates[] = {"download", "staging",    "trial",
                                        "proven",   "rolledback", "stuck"};
  bool known = false;
  for (const char* state : kStates) known = known || journal.state == state;
  if (ok && known && !journal.bundle.empty()) return journal;
  setAsideDamaged(path, "AutoUpdateService", "the update journal", "");
  return std::nullopt;
}

bool UpdateJournal::write(const std::string& path) const {
  std::string text = "bundle=" + bundle + "\nwork=" + work + "\n";
  // Empty optional members are left out, and read leaves them empty in turn.
  if (!staged.empty()) text += "staged=" + staged + "\n";
  if (!backup.empty()) text += "backup=" + backup + "\n";
  if (!newBuild.empty()) text += "new=" + newBuild + "\n";
  text += "state=" + state + "\nstarts=" + std::to_string(starts) + "\n";
  return writeStateFile(path, text).empty();
}

void UpdateJournal::remove(const std::string& path) {
  std::remove(path.c_str());
  // An older updater's temporary name; removing a link never follows it.
  std::remove((path + ".tmp").c_str());
}

}  // namespace sentrel
