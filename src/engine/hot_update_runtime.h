#pragma once
// Part of the front door an embedding engine sees: the definition is
// include/tavelo/hot_update_runtime.h.
#include "tavelo/hot_update_runtime.h"
