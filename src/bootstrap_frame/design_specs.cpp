#include "bootstrap_frame/design_specs.h"
