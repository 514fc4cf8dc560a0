// One Machine reaching into another, beside it.
#pragma once
#include "host.h"
