// Prints every text of the language chosen from this process's locale, one
// per line: the seven message values 0..6, then two integrity-check texts.
#include "utils/messages.h"
#include "utils/text.h"

#include <iostream>

int main(int argc, char**)
{
    if (argc == 1) {
        utils::init_locale();
    }
    for (int value = 0; value <= 6; ++value) {
        std::cout << utils::toUtf8(utils::translation(static_cast<utils::Message>(value))) << '\n';
    }
    std::cout << utils::toUtf8(utils::verificationFailed(L"")) << '\n'
              << utils::toUtf8(utils::verificationFailed(L"a b/ф")) << '\n';
}
