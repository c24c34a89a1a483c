#include "corelib/params.h"
