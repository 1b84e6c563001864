#pragma once

#include "utils/digest.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

// The MD5 digest of bytes, as the manifest gives it.
inline utils::Md5Digest md5Of(const QByteArray& bytes)
{
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    utils::Md5Digest digest{};
    std::copy(hash.begin(), hash.end(), digest.begin());
    return digest;
}
