#include "publish/tree/name_form.h"

#include "publish/common/utf8.h"

#include <QChar>

namespace publish {

namespace {

bool keptByHfs(char32_t codePoint)
{
    return (codePoint >= 0x2000 && codePoint <= 0x2FFF) ||
           (codePoint >= 0xF900 && codePoint <= 0xFAFF) ||
           (codePoint >= 0x2F800 && codePoint <= 0x2FAFF);
}

QString decomposed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2);
}

}  // namespace

QString hfsDecomposed(const QString& name)
{
    QString result;
    QString run;  // what lies between two kept characters
    for (int i = 0; i < name.size(); ++i) {
        const bool pair =
            name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const char32_t codePoint =
            pair ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1)) : name.at(i).unicode();
        const QString character = name.mid(i, pair ? 2 : 1);
        i += pair ? 1 : 0;
        if (keptByHfs(codePoint)) {
            result += decomposed(run) + character;
            run.clear();
        } else {
            run += character;
        }
    }
    return result + decomposed(run);
}

std::string hfsDecomposedPath(const std::string& path)
{
    std::string result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash - start);
        result += isValidUtf8(name) ? hfsDecomposed(fromUtf8(name)).toStdString() : name;
        if (slash == std::string::npos) {
            return result;
        }
        result += '/';
        start = slash + 1;
    }
}

}  // namespace publish
