/*
 * Keeps two cover choices as text in a store and tells observers after each write. Reads go back
 * to the store each time, so nothing is cached here; a write reaches the store before the
 * observers, which therefore read the new value.
 */
#include "OrvantaHostCore/covers/CoverSettings.h"

#include "OrvantaKit/covers/CoverMessage.h"

#include <algorithm>

namespace orvanta {

std::optional<std::string> CoverSettings::MemoryStore::text(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void CoverSettings::MemoryStore::setText(const std::string& key, const std::string& value) {
    values_[key] = value;
}

CoverSettings::CoverSettings(std::shared_ptr<Store> store) : store_(std::move(store)) {}

std::string CoverSettings::message() const {
    return CoverMessage::clean(store_->text(messageKey).value_or(""));
}

void CoverSettings::setMessage(std::string_view text) {
    store_->setText(messageKey, CoverMessage::clean(text));
    announce();
}

bool CoverSettings::highlights() const {
    // A missing key gives an empty optional, which is unequal to the text, so unset means on.
    return store_->text(highlightsKey) != "false";
}

void CoverSettings::setHighlights(bool on) {
    store_->setText(highlightsKey, on ? "true" : "false");
    announce();
}

CoverSettings::Observation CoverSettings::observe(std::function<void()> changed) {
    auto observation = std::make_shared<std::function<void()>>(std::move(changed));
    // Only a weak reference is kept, so the caller's token owns the callback and dropping it ends
    // the observation.
    observers_.push_back(observation);
    return observation;
}

void CoverSettings::announce() {
    std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
    // An observer may drop its own token or start another observation while it is told.
    const auto listening = observers_;
    for (const auto& observer : listening) {
        if (const auto changed = observer.lock())
            (*changed)();
    }
}

} // namespace orvanta
