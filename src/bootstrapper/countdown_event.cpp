#include "bootstrapper/countdown_event.h"
