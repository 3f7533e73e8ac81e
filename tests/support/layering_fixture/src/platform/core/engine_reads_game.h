#pragma once
// A deliberate break of the include rule: the layering check must refuse this tree.
#include "missions/mission_counters.h"
