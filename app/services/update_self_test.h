// A scripted run of the self-update for its end-to-end test.
#pragma once

namespace sentrel {

class AutoUpdateService;

// When the environment variable SENTREL_UPDATE_SELF_TEST names a file, the
// first update check becomes a scripted run: the program appends what it is
// ("started build=<number> exe=<path> pid=<pid>") to that file, checks, and
// installs an offered update at once, through the same verified download as
// a tap on the update banner; with nothing on offer, or after a failed
// update, it records the outcome and quits. Returns false, doing nothing,
// when the variable is not set.
bool startUpdateSelfTest(AutoUpdateService& service);

}  // namespace sentrel
