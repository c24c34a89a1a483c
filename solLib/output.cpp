#include "solLib/output.h"
