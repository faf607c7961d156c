#pragma once

#include "OrvantaHostCore/covers/CoverSettings.h"

#include <QString>

#include <memory>

namespace orvanta {

// The cover message form's state: the message as typed and the highlights switch, both written
// through to the cover settings as they change. The field keeps what was typed, spaces included;
// the settings keep and show it cleaned. Main thread; owned by the cover message window's view.
class CoverMessageForm {
public:
    explicit CoverMessageForm(std::shared_ptr<CoverSettings> settings);

    const QString& message() const { return message_; }
    bool highlights() const { return highlights_; }

    // Keeps the edited text's first characters, as many as a cover message may have, and stores
    // them; answers what the field should now hold.
    const QString& edit(const QString& text);
    void setHighlights(bool on);

    // The characters in the message against the most a message may have: "12/80".
    QString counter() const;

    // Characters as a reader sees them (grapheme clusters), not bytes or code units.
    static qsizetype characters(const QString& text);
    static QString firstCharacters(const QString& text, qsizetype count);

private:
    std::shared_ptr<CoverSettings> settings_;
    QString message_;
    bool highlights_;
};

} // namespace orvanta
