#include "services/update_self_test.h"

#include <dlfcn.h>
#include <gmodule.h>

#include <string>

#include "sentrel/engine/log.h"

namespace sentrel {

bool startUpdateSelfTest(AutoUpdateService& service) {
  const char* marker = g_getenv("SENTREL_UPDATE_SELF_TEST");
  if (!marker || !*marker) return false;
  // The hook lives in a library that only test builds make and that is never
  // installed: beside this library in a build tree, nowhere else.
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&startUpdateSelfTest), &self) || !self.dli_fname)
    return false;
  gchar* dir = g_path_get_dirname(self.dli_fname);
  gchar* path = g_build_filename(dir, "libsentrel_update_self_test.so", nullptr);
  g_free(dir);
  GModule* module = g_file_test(path, G_FILE_TEST_IS_REGULAR)
                        ? g_module_open(path, G_MODULE_BIND_LOCAL)
                        : nullptr;
  g_free(path);
  if (!module) return false;
  gpointer start = nullptr;
  if (!g_module_symbol(module, "sentrel_update_self_test_start", &start) || !start) {
    g_module_close(module);
    return false;
  }
  g_module_make_resident(module);
  return reinterpret_cast<int (*)(void*)>(start)(&service) != 0;
}

}  // namespace sentrel
