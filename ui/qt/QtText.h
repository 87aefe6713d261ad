/*
 * Converts UTF-16 text between the standard library's strings and Qt's, copying the characters in
 * both directions.
 */
#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace halvex {

inline QString toQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline std::u16string toU16(const QString& text) { return text.toStdU16String(); }

}  // namespace halvex
