#pragma once

class QNetworkRequest;
class QUrl;

// Every request to a content host, the manifest's and each file's: the client
// token as User-Agent and redirects never followed (a redirect's own body is
// what gets verified). Any thread.
QNetworkRequest contentRequest(const QUrl& url);
