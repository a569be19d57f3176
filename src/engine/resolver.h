#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/resolver.h.
#include "tavelo/resolver.h"
