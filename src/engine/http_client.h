#pragma once
// Part of the front door an embedding engine sees: the definition is include/tavelo/http_client.h.
#include "tavelo/http_client.h"
