#include "spinner/jspinner.h"
