/*
 * Loads certificate authorities from a file for check --ca and adds them to the process-wide
 * default TLS configuration. trustCaFile reads the file, parses it as PEM and, if that yields
 * nothing, as DER. It then tests every certificate with isAuthority before changing anything. The
 * ca_text functions word its two refusals. On success the default configuration holds its previous
 * authorities, the system's and the file's, so connections made afterwards trust all of them.
 */
#include "publish/hosts/ca_file.h"

#include "publish/common/file_io.h"

#include <QList>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QVariantMap>

#include <algorithm>

namespace publish {

namespace ca_text {

QString noCertificate()
{
    return QStringLiteral("no certificate in it (PEM or DER)");
}

// Only a certificate whose subject and issuer differ gets the issuer named; a self-issued one has
// no other authority to point to.
QString notAnAuthority(const QString& subject, const QString& issuer)
{
    const QString text =
        QStringLiteral("\"%1\" is not a certificate authority (no basicConstraints CA:TRUE)")
            .arg(subject);
    // A host's own certificate names the authority wanted.
    return subject == issuer ? text
                             : text + QStringLiteral(": give its issuer, \"%1\"").arg(issuer);
}

}  // namespace ca_text

namespace {

// Only an extension with the basicConstraints OID counts, and only when Qt's map of its value has
// ca true. A certificate without that extension, or with CA:FALSE, is not an authority.
bool isAuthority(const QSslCertificate& certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    return std::any_of(extensions.begin(), extensions.end(),
                       [](const QSslCertificateExtension& extension) {
                           return extension.oid() == QLatin1String("2.5.29.19") &&
                                  extension.value().toMap().value(QStringLiteral("ca")).toBool();
                       });
}

}  // namespace

Result<QStringList> trustCaFile(const std::string& path)
{
    // A file over 16 MiB, or one that cannot be read, ends here with readWholeFile's problem
    // passed on unchanged.
    const Result<QByteArray> bytes = readWholeFile(std::filesystem::path(path), qint64(16) << 20);
    if (!bytes) {
        return bytes.problem();
    }
    const QByteArray& text = *bytes;
    QList<QSslCertificate> authorities = QSslCertificate::fromData(text, QSsl::Pem);
    if (authorities.isEmpty()) {
        // DER is tried only when PEM parsing finds no certificate at all.
        authorities = QSslCertificate::fromData(text, QSsl::Der);
    }
    if (authorities.isEmpty()) {
        return Problem{displayName(path), ca_text::noCertificate()};
    }
    QStringList subjects;
    // Every certificate is tested before the configuration changes, so one that is not an
    // authority leaves trust exactly as it was.
    for (const QSslCertificate& authority : authorities) {
        if (!isAuthority(authority)) {
            return Problem{displayName(path),
                           ca_text::notAnAuthority(authority.subjectDisplayName(),
                                                   authority.issuerDisplayName())};
        }
        subjects << authority.subjectDisplayName();
    }
    // Setting any authorities ends Qt's loading of the system's on demand:
    // they are named here too.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() +
                                    QSslConfiguration::systemCaCertificates() + authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return subjects;
}

}  // namespace publish
