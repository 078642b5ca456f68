// The update journal as the next start reads it: a journal is read whole or
// set aside, and what it names reads back the same once written.
#include "services/update_journal.h"

#include <unistd.h>

#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sentrel::fuzz::quietLog();
  const std::string path = sentrel::fuzz::stateFile("update.journal", data, size);
  const auto journal = sentrel::UpdateJournal::read(path);
  if (!journal) {
    // Set aside, never left to be read again.
    if (access(path.c_str(), F_OK) == 0 && size > 0) __builtin_trap();
    return 0;
  }
  if (journal->bundle.empty() || journal->starts < 0) __builtin_trap();
  // A value with a line break would not read back as one line.
  for (const std::string* v : {&journal->bundle, &journal->work, &journal->staged, &journal->backup,
                               &journal->newBuild, &journal->state})
    if (v->find('\n') != std::string::npos) __builtin_trap();
  if (!journal->write(path)) __builtin_trap();
  const auto again = sentrel::UpdateJournal::read(path);
  if (!again || again->bundle != journal->bundle || again->work != journal->work ||
      again->staged != journal->staged || again->backup != journal->backup ||
      again->newBuild != journal->newBuild || again->state != journal->state ||
      again->starts != journal->starts)
    __builtin_trap();
  return 0;
}
