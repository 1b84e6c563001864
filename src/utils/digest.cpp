#include "utils/digest.h"
