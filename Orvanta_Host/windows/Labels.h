#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string_view>

namespace orvanta {

// The shared module's UTF-8 text, for a widget.
inline QString qtText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A label that shows its text as written: a device's name is never read as rich text.
inline QLabel* plainLabel(const QString& content, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace orvanta
