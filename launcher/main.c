#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "my_application.h"

/* The updater's one step that must never leave the installation half there:
 * the staged build and the installed one change places in one rename. */
static int exchange_directories(const char* staged, const char* bundle) {
  if (renameat2(AT_FDCWD, staged, AT_FDCWD, bundle, RENAME_EXCHANGE) != 0) {
    fprintf(stderr, "sentrel: cannot exchange %s and %s: %s\n", staged, bundle, strerror(errno));
    return 1;
  }
  /* The exchange itself on disk before the updater goes on. */
  g_autofree gchar* parent = g_path_get_dirname(bundle);
  const int dir = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    fprintf(stderr, "sentrel: cannot sync %s: %s\n", parent, strerror(errno));
    if (dir >= 0) close(dir);
    return 1;
  }
  close(dir);
  return 0;
}

/* An updater at work holds a lock beside the installation; a start by hand
 * meanwhile would take the place of the build the updater is starting. */
static gboolean update_at_work(void) {
  if (g_getenv("SENTREL_UPDATE_STARTED") != NULL || g_getenv("SENTREL_UPDATE_FAILED") != NULL)
    return FALSE; /* started by the updater itself */
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", NULL);
  if (exe == NULL) return FALSE;
  g_autofree gchar* bundle = g_path_get_dirname(exe);
  g_autofree gchar* lock = g_strconcat(bundle, ".update-lock", NULL);
  const int fd = open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FALSE;
  const gboolean held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--update-exchange") == 0)
    return exchange_directories(argv[2], argv[3]);
  if (update_at_work()) {
    g_print("Launcher: Sentrel is being updated and starts again by itself\n");
    return 0;
  }
  /* A start that finds the running instance ending or hung tries once more
   * (it may have gone meanwhile), then runs on its own. */
  for (int attempt = 0;; ++attempt) {
    g_autoptr(MyApplication) app =
        attempt < 2 ? my_application_new() : my_application_new_standalone();
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    if (!my_application_hand_over_failed(app)) return status;
  }
}
