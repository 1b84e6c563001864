#include "bootstrapper/network_helper.h"
