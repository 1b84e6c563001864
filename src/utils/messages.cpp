#include "utils/messages.h"

#include <QLocale>

namespace utils {

namespace {

// Qt's own enumerator, never its number: Qt 6 renumbered the languages.
QLocale::Language _language = QLocale::Russian;

QLocale::Language locale()
{
    return _language;
}

bool russian()
{
    return locale() == QLocale::Russian;
}

struct Texts {
    const wchar_t* russian;
    const wchar_t* english;
};

constexpr Texts kTexts[] = {
    {L"Ожидание данных", L"Waiting for data"},
    {L"Загрузка файлов", L"Downloading files"},
    {L"Проверка файлов", L"Verifying file integrity"},
    {L"Обновление прав", L"Updating permissions"},
    {L"Ошибка создания главной директорию", L"Error creating root directory"},
    {L"Запуск", L"Launching"},
};

}  // namespace

void init_locale()
{
    _language = QLocale::system().language();
}

std::wstring translation(Message message)
{
    const auto index = static_cast<std::size_t>(message);
    if (index >= std::size(kTexts)) {
        return L"??";
    }
    return russian() ? kTexts[index].russian : kTexts[index].english;
}

std::wstring verificationFailed(const std::wstring& name)
{
    return russian() ? L"Файл " + name + L" не прошел проверку"
                     : L"File " + name + L" didn't pass integrity checks";
}

}  // namespace utils
