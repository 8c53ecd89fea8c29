#pragma once

#include "csharp/Exports.h"
