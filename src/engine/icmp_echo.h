#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/icmp_echo.h.
#include "tavelo/icmp_echo.h"
