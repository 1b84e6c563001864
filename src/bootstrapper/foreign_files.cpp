#include "bootstrapper/foreign_files.h"
