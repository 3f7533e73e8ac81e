#pragma once
// A deliberate break: an engine folder that the layer table does not list.
#include "platform/core/entity.h"
