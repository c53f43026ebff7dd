/*
 * Shows the input form for an own radio stream and checks it on saving. The four texts go to
 * NetworkState::customRadioStation(), which holds the rules. Refused input leaves the dialog open
 * with a hint; accepted input is stored in station_ before the dialog is confirmed, so that the
 * caller finds it there.
 */
#include "network/radio/custom_radio_dialog.h"

#include "context/page_context.h"
#include "network/network_state.h"
#include "ui/dialog_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QLineEdit* field(QVBoxLayout* layout, const QString& label, const QString& objectName, QWidget* parent)
{
    auto* caption = new QLabel(label, parent);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    // The caption doubles as placeholder; a caller can replace it afterwards, as the address field
    // does.
    edit->setPlaceholderText(label);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

// An address keyboard: nothing corrects or capitalises what is typed.
void asAddressField(QLineEdit* edit)
{
    // These hints only guide input methods and reject nothing, so save() still has to check the
    // address.
    edit->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
}

} // namespace

CustomRadioStationDialog::CustomRadioStationDialog(PageContext& page, QWidget* parent) : QDialog(parent), page_(&page)
{
    setObjectName(u"customRadioStationDialog"_s);
    setWindowTitle(u"Eigenen Radiosender hinzufügen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    name_ = field(layout, u"Sendername"_s, u"customRadioName"_s, this);
    address_ = field(layout, u"Stream-Adresse"_s, u"customRadioAddress"_s, this);
    address_->setPlaceholderText(u"https://…/stream.mp3"_s);
    asAddressField(address_);
    genre_ = field(layout, u"Genre (optional)"_s, u"customRadioGenre"_s, this);
    logo_ = field(layout, u"Logo-URL (optional)"_s, u"customRadioLogo"_s, this);
    asAddressField(logo_);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(u"Abbrechen"_s, this);
    // Push buttons in a QDialog are auto-default and would take over Enter when focused; without
    // this, Enter could cancel instead of save.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(u"Speichern"_s, this);
    save_->setDefault(true);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    layout->addSpacing(6);
    layout->addLayout(actions);
    // Comes after the layout is filled, because the height is taken from the size hint.
    resize(460, sizeHint().height());

    connect(cancel_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    connect(save_, &QPushButton::clicked, this, &CustomRadioStationDialog::save);
}

void CustomRadioStationDialog::save()
{
    // Overwritten on each attempt, so a refused one leaves station_ empty.
    station_ = NetworkState::customRadioStation(name_->text(), address_->text(), genre_->text(), logo_->text());
    if (!station_) {
        // The page may be gone while the dialog is still open; then the hint is left out.
        if (page_)
            page_->showSnackBar(u"Bitte Sendername und eine gültige http(s)-Stream-Adresse angeben."_s);
        return; // stays open
    }
    confirmDialog(this);
}

} // namespace app

#include "moc_custom_radio_dialog.cpp"
