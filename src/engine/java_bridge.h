#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/java_bridge.h.
#include "tavelo/java_bridge.h"
