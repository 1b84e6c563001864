// A static Qt has no plugin loader: pull in the Cocoa platform integration.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QCocoaIntegrationPlugin)
