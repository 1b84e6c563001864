#pragma once

#include <QByteArray>

#include <string>

class Bootstrapper;
class QNetworkAccessManager;
class QString;

// The process-wide choice between the two content hosts. Worker thread only.
class NetworkHelper {
public:
    static std::string getRuntimeEndpoint(bool fallback);
    static void setUseFallback(bool fallback);

private:
    static bool useFallback;
};

// With fromFallback, every occurrence of the primary host's name becomes the
// fallback host's name; otherwise the text is returned unchanged.
QByteArray replaceDomainInJson(const QByteArray& text, bool fromFallback);

// The same rewrite for any pair of host names (each optionally host:port).
QByteArray replaceHostInJson(const QByteArray& text, const QString& primaryHost,
                             const QString& fallbackHost);

// Fetches the manifest, moving once to the fallback host; reports on failure.
// Worker thread, with a manager that lives on it.
QByteArray downloadManifest(Bootstrapper& bootstrapper, QNetworkAccessManager& manager);
