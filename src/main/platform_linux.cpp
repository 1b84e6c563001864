#include "main/platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <malloc.h>

// Qt's own event dispatcher rather than GLib's on every thread but the GUI
// thread. Every chunk of a download crosses from Qt's network thread to a
// pool thread as a posted event, and GLib's dispatcher costs several times as
// much per crossing (measured on a cold install: a third of the wall time).
// The GUI thread sees a few events a file and keeps GLib's, as any Qt
// application on this desktop does. A user's own choice stands.
//
// glibc gives a thread's freed memory back to the system as soon as 128 KiB
// lie free at the top of its heap. Qt's network thread takes and frees its
// buffers for every chunk, so each chunk faulted fresh pages in again (one
// 256 MB file: 8,600 to 14,400 page faults, 2,800 with a 1 MiB threshold,
// and a third less system time); the peak memory stays as it was.
void preparePlatform()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB") &&
        !qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB")) {
        qputenv("QT_NO_THREADED_GLIB", QByteArrayLiteral("1"));
    }
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}
