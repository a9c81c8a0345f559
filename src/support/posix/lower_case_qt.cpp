// Lower case by Qt's Unicode tables.

#include <QChar>
#include <QString>

#include "support/unicode_text.h"

namespace velno {

char32_t lower_case(char32_t c) { return QChar::toLower(c); }

std::string lower_case(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

}  // namespace velno
