// A scripted run of the self-update for its end-to-end test. Compiled in
// only where the tests are built (SENTREL_UPDATE_SELF_TEST_HOOK).
#pragma once

namespace sentrel {

class AutoUpdateService;

// When the environment variable SENTREL_UPDATE_SELF_TEST names a file, the
// first update check becomes a scripted run: the program appends what it is
// ("started build=<number> exe=<path> pid=<pid>") to that file, checks, and
// installs an offered update at once, through the same verified download as
// a tap on the update banner, recording the outcome. A build that an updater
// put back records what it shows ("shows update failed: ...") and installs
// nothing. The program keeps running either way. Returns false, doing nothing, when the variable is
// not set or the hook is not compiled in.
bool startUpdateSelfTest(AutoUpdateService& service);

}  // namespace sentrel
