#include "bootstrapper/download_task.h"
