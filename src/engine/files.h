#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/files.h.
#include "tavelo/files.h"
