#include "main/platform.h"

// macOS: Qt's Core Foundation dispatcher; nothing to choose.
void preparePlatform()
{
}
