#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/config.h.
#include "tavelo/config.h"
