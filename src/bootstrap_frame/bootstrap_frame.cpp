#include "bootstrap_frame/bootstrap_frame.h"
