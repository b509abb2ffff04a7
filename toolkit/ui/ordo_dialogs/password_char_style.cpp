/*
 * Overrides a single style hint for one edit and passes the others on to the proxied style.
 */
#include "toolkit/ui/ordo_dialogs/password_char_style.h"

#include <QProxyStyle>

namespace tk {

namespace {

class TPasswordCharStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

void UsePasswordCharStyle(QLineEdit& edit) {
  auto* style = new TPasswordCharStyle();
  // QWidget::setStyle does not take ownership, so the edit is made the parent and deletes the
  // style.
  style->setParent(&edit);
  edit.setStyle(style);
}

}  // namespace tk
