#include "publish/hosts/ca_file.h"

#include "publish/common/file_io.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace publish {

namespace ca_text {

QString noCertificate()
{
    return QStringLiteral("no certificate in it (PEM or DER)");
}

}  // namespace ca_text

Result<void> trustCaFile(const std::string& path)
{
    const Result<QByteArray> bytes = readWholeFile(std::filesystem::path(path), qint64(16) << 20);
    if (!bytes) {
        return bytes.problem();
    }
    const QByteArray& text = *bytes;
    QList<QSslCertificate> authorities = QSslCertificate::fromData(text, QSsl::Pem);
    if (authorities.isEmpty()) {
        authorities = QSslCertificate::fromData(text, QSsl::Der);
    }
    if (authorities.isEmpty()) {
        return Problem{displayName(path), ca_text::noCertificate()};
    }
    // Setting any authorities ends Qt's loading of the system's on demand:
    // they are named here too.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() +
                                    QSslConfiguration::systemCaCertificates() + authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

}  // namespace publish
