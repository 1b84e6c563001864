#include "bootstrapper/request.h"
