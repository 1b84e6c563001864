#include "bootstrapper/manifest.h"
