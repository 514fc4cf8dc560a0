// The kernel reaching up into the component model.
#pragma once
#include "vcl.h"
