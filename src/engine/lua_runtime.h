#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/lua_runtime.h.
#include "tavelo/lua_runtime.h"
