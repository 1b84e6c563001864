#include "main/platform.h"

#include <QByteArray>
#include <QtGlobal>

// Qt's own event dispatcher rather than GLib's on every thread but the GUI
// thread. Every chunk of a download crosses from Qt's network thread to a
// pool thread as a posted event, and GLib's dispatcher costs several times as
// much per crossing (measured on a cold install: a third of the wall time).
// The GUI thread sees a few events a file and keeps GLib's, as any Qt
// application on this desktop does. A user's own choice stands.
void preparePlatform()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB") &&
        !qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB")) {
        qputenv("QT_NO_THREADED_GLIB", QByteArrayLiteral("1"));
    }
}
