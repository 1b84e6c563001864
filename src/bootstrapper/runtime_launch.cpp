#include "bootstrapper/runtime_launch.h"
