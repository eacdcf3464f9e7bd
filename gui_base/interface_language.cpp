/*
 * Holds the current language code and announces each switch, so that kept copies follow it.
 */
#include "gui_base/interface_language.h"

#include <utility>

namespace murvane {

InterfaceLanguage::InterfaceLanguage(QString initial, QObject* parent) : QObject(parent), current_(std::move(initial)) {}

void InterfaceLanguage::set(const QString& lang) {
    if (lang == current_) return;
    current_ = lang;
    emit changed(current_);
}

void InterfaceLanguage::keep_copy(QString& copy, QObject* context) const {
    // Copied by hand first, since changed() is emitted only on a later switch.
    copy = current_;
    connect(this, &InterfaceLanguage::changed, context, [&copy](const QString& lang) { copy = lang; });
}

}  // namespace murvane
