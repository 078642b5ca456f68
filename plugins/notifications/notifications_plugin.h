/*
 * Declares the plugin's entry point with C linkage, so the launcher finds it by its plain name.
 */
#pragma once

#include "sentrel/engine/engine.h"

G_BEGIN_DECLS

void notifications_plugin_register_with_registrar(SentrelPluginRegistrar* registrar);

G_END_DECLS
