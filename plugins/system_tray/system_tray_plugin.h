/*
 * Declares, with C linkage, the entry point that registers the tray plugin.
 */
#pragma once

#include "sentrel/engine/engine.h"

G_BEGIN_DECLS

void system_tray_plugin_register_with_registrar(SentrelPluginRegistrar* registrar);

G_END_DECLS
