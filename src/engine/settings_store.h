#pragma once
// Part of the front door an embedding engine sees: the definition is
// include/tavelo/settings_store.h.
#include "tavelo/settings_store.h"
