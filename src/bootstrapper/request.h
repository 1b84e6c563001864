#pragma once

class QNetworkAccessManager;
class QNetworkReply;
class QString;

// One blocking GET with a time limit and its request log lines. Returns the
// finished reply (the caller deleteLater()s it), or null on time-out.
QNetworkReply* performRequestWithFallback(QNetworkAccessManager& manager, const QString& url,
                                          int timeoutMs);
