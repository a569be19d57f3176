#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/clipboard.h.
#include "tavelo/clipboard.h"
