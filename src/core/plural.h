// Counts in Russian words: the noun after a number takes one of three forms,
// chosen by the number's last two digits ("1 сервер", "2 сервера",
// "5 серверов", "11 серверов", "21 сервер"). Every text that shows a count
// asks here, so that the rule is written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ezu {

// The form for n: `one` after 1, 21, 31, ... (not 11); `few` after 2-4,
// 22-24, ... (not 12-14); `many` after everything else, 0 included. A
// negative n takes the form of its magnitude.
std::string_view plural_ru(int64_t n, std::string_view one, std::string_view few,
                           std::string_view many);

// The number, a space and its form: count_ru(3, "файл", "файла", "файлов")
// is "3 файла".
std::string count_ru(int64_t n, std::string_view one, std::string_view few, std::string_view many);

// The service's currency has one Russian name wherever an amount is shown:
// "1 висп", "2 виспа", "5 виспов". `vispa_word` is the noun alone, for
// texts that draw the number and its unit apart.
std::string_view vispa_word(int64_t n);
std::string vispa_amount(int64_t n);

} // namespace ezu
