#include "utils/path_text.h"

#include "utils/text.h"

namespace fs = std::filesystem;

namespace utils {

std::string pathToUtf8(const fs::path& path)
{
    return path.u8string();
}

fs::path pathFromUtf8(const std::string& text)
{
    return fs::u8path(text);
}

std::wstring pathToWide(const fs::path& path)
{
    return fromUtf8(pathToUtf8(path));
}

QString pathToQString(const fs::path& path)
{
    const std::string text = pathToUtf8(path);
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

fs::path pathFromQString(const QString& text)
{
    return pathFromUtf8(text.toStdString());
}

}  // namespace utils
