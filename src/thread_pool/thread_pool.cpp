#include "thread_pool/thread_pool.h"
