#include "utils/install_root.h"
