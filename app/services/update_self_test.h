// A scripted run of the self-update for its end-to-end test. The run itself
// is in a library that only test builds make and that is never installed
// (libsentrel_update_self_test.so beside the application library).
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
// not set or the hook's library is not there.
bool startUpdateSelfTest(AutoUpdateService& service);

}  // namespace sentrel
