#include "utils/text.h"

#include <QString>

namespace utils {

std::wstring fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdWString();
}

std::string toUtf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

}  // namespace utils
